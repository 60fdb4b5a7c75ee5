// FileTreeManager: the FileManager over a payload laid out as a directory
// tree (the command-line option `fileTree`).
//
// The tree's root holds the installation description "zyndo_install.xml",
// served under the alias "install.xml". Its `FileSet` elements list the
// payload files in `FN` children (paths relative to the root; attributes
// "Alias", "OkIfMissing"; the set's "EarlyAccess"), its `InstallationBinary`
// elements the payload images of embedded installations (attribute "Alias").
// Early-access files and the installation images are read into memory by
// init; the description is read there too, but only its size and checksum
// are kept (its parsed document stands for the text); the other files are
// only recorded (path and size). The description and the other files are
// read whole at each extraction, so their content is held by the caller only.
//
// Every listed path must stay inside the tree: absolute paths, ".." that
// climbs above the root and a parent directory that resolves (through a
// symbolic link) to a place outside the root are refused before anything is
// read.
//
// Created by the installer core for initialisation type 1; used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "foundation/xml.h"
#include "installer/payload/file_manager.h"

// The description's file name at the root, and the alias it is served under.
inline constexpr char kTreeDescriptionFile[] = "zyndo_install.xml";
inline constexpr char kTreeDescriptionAlias[] = "install.xml";

// Error texts of the path checks (context "loadFiles" or "loadInstallations",
// code -1; the argument is the listed path).
inline constexpr char kMsgFullPathNotAllowed[] = "Full paths are not allowed: %s";
inline constexpr char kMsgOutsidePathNotAllowed[] = "Paths outside the file tree are not allowed: %s";

// One early-access file of the tree (or the description), keyed by its
// alias. Only what its entry cannot do without is kept; FileTreeManager
// builds the PayloadFileEntry when asked. The other files are recorded more
// compactly still (FileTreeManager::ListedFile).
struct TreeFileRecord {
    int64_t size = 0;              // bytes held in `data`; 0 for a file read on extraction
    std::unique_ptr<char[]> data;  // the content (early files; not the description)
    RefString path;                // the full path
    int64_t fileSize = 0;          // the entry's file and stored size
    bool loaded = false;           // read whole: the entry has its kind, MD5 and name
    uint8_t md5[16] = {};          // of the content, when loaded
};

// One embedded installation image, held whole; a component kept as a
// sub-tree (the listed path is a directory) has no data and length 0.
struct TreeInstallationRecord {
    int64_t length = 0;
    std::unique_ptr<char[]> data;
    EmbeddedInstallationEntry entry;  // dataPosition 0, name = the listed relative path
};

class FileTreeManager final : public FileManager {
public:
    FileTreeManager() = default;
    ~FileTreeManager() override;

    // Loads what `mode` asks for and is not loaded yet: bit 2 the early-access
    // files and the description, bit 1 the records of the other files, bit 4
    // the installation images. `path` is the tree's root; null or empty keeps
    // the earlier root, and another root drops everything loaded from the old
    // one (description included). `offset` and `sink` are not used.
    // Errors: -1 "The file tree manager was not initialized properly!
    // (directory path: %s)" (context "init") without a root; otherwise the
    // failing pass's error unchanged. A description that does not parse is not
    // an error: no file set is found then, and "install.xml" is served as read.
    // A failed pass keeps the records entered before the failure and its bit
    // clear, so a later init runs it again.
    void init(ErrorChain& err, const char* path, int64_t offset, int32_t mode, ProgressSink* sink) override;

    // Empties the three tables and clears the loaded parts; the parsed
    // description and the root stay.
    void releaseData() override;

    // By alias, in the early files, then in the others. A held content is
    // copied; a recorded file is read again from the tree at each call (an
    // empty file gives size 0 and no error). Errors (context "extractFile"):
    // 3 "Empty alias for getting file info!", -7 "Could not find alias for
    // file info (%s)!", and those of reading the file.
    void extractFile(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                     PayloadFileEntry* info) override;

    // The held image of an `InstallationBinary` by alias (context
    // "extractInstallationFile"; errors 3 and -7 as for extractFile).
    void extractInstallationFile(ErrorChain& err, const char* alias, int64_t& length, const char*& data,
                                 EmbeddedInstallationEntry* entry) override;

    // The entry of a file (context "getFileInfo"; errors 3 and -7).
    void getFileInfo(ErrorChain& err, PayloadFileEntry& info, const char* alias) override;

    bool hasFile(const char* alias) const override;
    bool hasInstallation(const char* alias) const override;
    // Always null: a tree has no binary header.
    const PayloadBinaryHeader* getBinaryHeader() const override { return nullptr; }

    // The tree's root directory (null before the first init).
    const RefString& getRootDirectory() const { return root_; }

    // Moves the parsed description into `document` (the installer reads the
    // same file as "install.xml", so it is parsed once): false, with
    // `document` untouched, when there is none (no init yet, a description
    // that did not parse) or it was handed out already. The file lists taken
    // from it stay, so later init passes find the same files.
    bool takeDescription(PXML& document);

    // What init loaded, for the packaging tool that copies the tree into a
    // payload image: the aliases of the early-access files (with the
    // description's "install.xml") or of the other files, and of the
    // installation images, each list sorted.
    std::vector<std::string> fileAliases(bool earlyAccess) const;
    std::vector<std::string> installationAliases() const;

private:
    using FileTable = std::unordered_map<std::string, TreeFileRecord>;
    using InstallationTable = std::unordered_map<std::string, TreeInstallationRecord>;

    // Parses root/"zyndo_install.xml"; on failure the document is left empty.
    // Error: -1 "Error parsing installation XML: %s, %s" (context "parseXML").
    [[nodiscard]] bool parseXML(ErrorChain& err);
    // Enters the members of the early-access sets (mainPass false) or of the
    // other sets (context "loadFiles").
    [[nodiscard]] bool loadFiles(ErrorChain& err, bool mainPass);
    // Reads one file whole and builds its entry (context "loadFileHelper").
    [[nodiscard]] bool loadFileHelper(ErrorChain& err, const char* fullPath, const char* alias, int64_t& size,
                                      std::unique_ptr<char[]>& data, PayloadFileEntry& entry);
    // Reads every installation image (context "loadInstallations").
    [[nodiscard]] bool loadInstallations(ErrorChain& err);
    // Joins a listed relative path under the root after the confinement checks.
    // `regularSize`, when given, is set to the size of a listed entry that the
    // checks found to be a regular file and no link, and to -1 otherwise.
    [[nodiscard]] bool resolveListedPath(ErrorChain& err, const char* context, const std::string& relative,
                                         RefString& fullPath, int64_t* regularSize = nullptr);
    // Where `directory` leads, links resolved; "" when it does not resolve.
    // Each directory is resolved once per init: a directory that is no link
    // takes its parent's answer and its own name (one lstat), a link goes
    // through realpath.
    const std::string& resolvedDirectory(const std::string& directory);
    // The members of the file sets, as the description lists them
    // (parseXML), in document order. A file's text and alias are the
    // description's own, held by reference and read through listedTexts_,
    // which keeps them after the document is taken. An alias derived from
    // the path is not kept: it is the path without its separators, found
    // again when asked for (aliasOf, hasAlias). A file of the other sets is
    // recorded here only, with the size taken at init: no node or path of
    // its own, so that a tree of 800,000 files costs a few dozen bytes a
    // file.
    struct ListedFile {
        PXMLTextRef text = kPXMLNoText;   // the listed relative path
        PXMLTextRef alias = kPXMLNoText;  // the alias the element names (maybe ""); none: derived from the path
        // A main file's file and stored size, once recorded (no file system
        // holds a file of 2^61 bytes).
        int64_t fileSize : 62 = 0;
        bool okIfMissing : 1 = false;  // the attribute, read as a number, is not 0
        bool earlyAccess : 1 = false;
    };
    static_assert(sizeof(ListedFile) == 16);
    // The listed relative path of a listed file.
    const char* textOf(const ListedFile& listed) const { return listedTexts_.text(listed.text); }
    // The alias of a listed file: the description's text, or the one derived
    // from its path, made in `derived` (valid while `derived` is unchanged).
    const char* aliasOf(const ListedFile& listed, std::string& derived) const;
    // Whether `alias` is the alias of a listed file (without making a
    // derived one).
    bool hasAlias(const ListedFile& listed, std::string_view alias) const;
    // The record of an alias: an early file, or a main file, or neither.
    struct FoundFile {
        const TreeFileRecord* early = nullptr;
        const ListedFile* main = nullptr;
        explicit operator bool() const { return early != nullptr || main != nullptr; }
    };
    FoundFile findFile(const char* alias) const;
    // findFile for an operation: an empty alias or one without a record
    // answers nothing with the operation's error in `err`.
    FoundFile requireFile(ErrorChain& err, const char* context, const char* alias) const;
    // Reads root/"zyndo_install.xml" whole into the record of "install.xml":
    // its path, size and MD5, not its text (context "loadFileHelper", and
    // "ReadBuffer" for the read, as loadFileHelper's).
    [[nodiscard]] bool checksumDescription(ErrorChain& err, TreeFileRecord& record);
    // The slot of the alias index that holds `alias`, or the free slot
    // where it would go; the index must not be empty.
    size_t mainSlotFor(std::string_view alias) const;
    // The listed file recorded as the main file of `alias`, or -1.
    int32_t findMainFile(std::string_view alias) const;
    // Records listed file `listed` as a main file of size `fileSize` under
    // its alias; a later one of the same alias replaces the earlier.
    void putMainFile(uint32_t listed, int64_t fileSize);
    // Grows the alias index to hold `count` main files.
    void reserveMainIndex(size_t count);
    // Where the search for `alias` starts in the alias index.
    size_t mainSlotOf(std::string_view alias) const;
    // The full path of a listed file (its text cleaned and joined to the root).
    RefString listedPath(const ListedFile& listed) const;
    PayloadFileEntry entryOfMain(const ListedFile& listed) const;

    // The installation images, as the description lists them (parseXML).
    struct ListedInstallation {
        std::string text;
        std::string alias;  // "" when the element names none
    };
    void listDescription();

    RefString root_;
    std::string realRoot_;  // the root with links resolved, for the confinement check
    std::unordered_map<std::string, std::string> resolvedDirectories_;  // see resolvedDirectory
    FileTable earlyFiles_;
    // The main files by alias hash, open-addressed, at most two thirds
    // full: a listedFiles_ index + 1; 0 free.
    std::vector<uint32_t> mainIndex_;
    size_t mainCount_ = 0;  // the slots in use
    InstallationTable installationFiles_;
    uint32_t loadedParts_ = 0;
    bool descriptionParsed_ = false;
    bool descriptionTaken_ = false;
    PXML description_;
    std::vector<ListedFile> listedFiles_;
    PXMLTextReader listedTexts_;
    std::vector<ListedInstallation> listedInstallations_;
};
