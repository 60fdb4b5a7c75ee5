// FileTreeManager: a payload laid out as a directory tree.
#include "installer/payload/file_tree_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/digest.h"
#include "foundation/hash.h"
#include "foundation/paths.h"

namespace {

constexpr uint32_t kPartMainFiles = 1;
constexpr uint32_t kPartEarlyFiles = 2;
constexpr uint32_t kPartInstallations = 4;
constexpr size_t kNameLimit = 299;   // characters kept of a file or installation name
constexpr size_t kAliasLimit = 259;  // characters kept of an alias in an entry

// The record of a file from its entry (loadFileHelper's).
void keepEntry(TreeFileRecord& record, const PayloadFileEntry& entry) {
    record.path = entry.path;
    record.fileSize = entry.header.fileSize;
    record.loaded = entry.header.kind == kPayloadRecordFile;
    std::memcpy(record.md5, entry.header.md5, sizeof record.md5);
}

// The entry of the file recorded under `alias`: for a file read whole, as
// loadFileHelper made it; for one recorded only, its path, sizes and alias.
PayloadFileEntry entryOf(const char* alias, const TreeFileRecord& record) {
    PayloadFileEntry entry;
    entry.path = record.path;
    entry.dataOffset = 0;
    entry.header.fileSize = record.fileSize;
    entry.header.storedSize = record.fileSize;
    setPayloadTextField(entry.header.alias, kPayloadFileAliasSize, alias, kAliasLimit);
    if (record.loaded) {
        entry.header.kind = kPayloadRecordFile;
        entry.header.flags = 0;
        std::memcpy(entry.header.md5, record.md5, sizeof entry.header.md5);
        const RefString name = getFileName(record.path.c_str());
        setPayloadTextField(entry.header.name, kPayloadFileNameSize, name.view(), kNameLimit);
    }
    return entry;
}

// Closes a descriptor when the scope ends; a failed close loses nothing for a
// file that was only read.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A failure of the file system as a payload failure: the code is negative
// (kPayloadStreamFailed), never one of the positive condition codes that an
// errno value could be mistaken for (ENOENT is 2, "the file is empty"); the
// system error stays below it as the cause, with errno as its code.
void systemFailure(ErrorChain& err, const char* context, int error, const char* what, const char* path) {
    ErrorChain cause;
    makeError(cause, context, error, "%s", errnoToString(error).c_str());
    // The cause carries the system's text; the message does not repeat it.
    wrapError(err, cause, context, kPayloadStreamFailed, "%s %s:", what, path);
}

// Whether the resolved `real` path is `root` or lies below it.
bool isInsideRoot(std::string_view real, const std::string& root) {
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            (root == "/" || real[root.size()] == '/'));
}

// Opens a listed file for reading. With a known root (`realRoot` not empty),
// the file actually opened must lie inside it: a symbolic link among the
// files, or one put in place of a file after the listing was checked, that
// leads outside the tree is refused like a listed path outside it.
bool openForReading(ErrorChain& err, const char* context, const char* path, const std::string& realRoot,
                    Descriptor& file) {
    file.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        systemFailure(err, context, errno, "Could not open file", path);
        return false;
    }
    if (realRoot.empty()) return true;
    // What the descriptor names, links resolved.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd);
    char resolved[PATH_MAX];
    ssize_t length = ::readlink(link, resolved, sizeof resolved - 1);
    std::string real;
    if (length > 0) {
        real.assign(resolved, static_cast<size_t>(length));
    } else if (::realpath(path, resolved) != nullptr) {
        real = resolved;  // no /proc: the path as it resolves now
    } else {
        return true;  // nothing to compare; the open itself stayed the open of `path`
    }
    if (!isInsideRoot(real, realRoot)) {
        ::close(file.fd);
        file.fd = -1;
        makeError(err, context, kPayloadFailure, kMsgOutsidePathNotAllowed, path);
        return false;
    }
    return true;
}

bool fileSize(ErrorChain& err, const char* context, const char* path, const Descriptor& file, int64_t& size) {
    struct stat info;
    if (::fstat(file.fd, &info) != 0) {
        systemFailure(err, context, errno, "Could not read the size of", path);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        systemFailure(err, context, EISDIR, "Could not read", path);
        return false;
    }
    size = info.st_size;
    return true;
}

// Reads `file` (`size` bytes as fstat told) to its end: `room(filled)` gives
// where the next read goes and how much it may take, `take(data, length)` is
// handed each piece read. read() may return less than asked at any size, so
// large files take several calls; only an early end of file is short. Errors (context "ReadBuffer"): a failed read, an
// end of file before `size` bytes.
template <typename Room, typename Take>
bool readExactly(ErrorChain& err, const char* path, const Descriptor& file, int64_t size, Room room, Take take) {
    int64_t filled = 0;
    while (filled < size) {
        const auto [into, want] = room(filled);
        const ssize_t got = ::read(file.fd, into, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            systemFailure(err, "ReadBuffer", errno, "Could not read", path);
            return false;
        }
        if (got == 0) break;
        take(into, static_cast<size_t>(got));
        filled += got;
    }
    if (filled != size) {
        makeError(err, "ReadBuffer", -1, "Expected %lld bytes, got %lld", static_cast<long long>(size),
                  static_cast<long long>(filled));
        return false;
    }
    return true;
}

// A buffer of `length` bytes, or null with the error in `err`.
std::unique_ptr<char[]> readBuffer(ErrorChain& err, const char* path, size_t length, int64_t size) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[length]);
    if (!buffer) {
        makeError(err, "ReadBuffer", kPayloadNoMemory, "Not enough memory to read the %lld bytes of %s",
                  static_cast<long long>(size), path);
    }
    return buffer;
}

// Reads the whole file (`size` bytes as fstat told) into a new buffer with a
// NUL after the content. read() may return less than asked at any size, so
// large files take several calls; only an early end of file is short.
bool readWholeFile(ErrorChain& err, const char* path, const Descriptor& file, int64_t size,
                   std::unique_ptr<char[]>& out) {
    std::unique_ptr<char[]> buffer = readBuffer(err, path, static_cast<size_t>(size) + 1, size);
    if (!buffer) return false;
    char* const start = buffer.get();
    const auto room = [&](int64_t filled) {
        return std::pair<char*, size_t>(start + filled, static_cast<size_t>(size - filled));
    };
    if (!readExactly(err, path, file, size, room, [](const char*, size_t) {})) return false;
    buffer[static_cast<size_t>(size)] = '\0';
    out = std::move(buffer);
    return true;
}

// Reads the whole file (`size` bytes as fstat told) into `md5`, one block at
// a time: only the digest of the content is kept, never the content. Errors
// as readWholeFile's, an early end of file included.
bool checksumWholeFile(ErrorChain& err, const char* path, const Descriptor& file, int64_t size, uint8_t md5[16]) {
    constexpr size_t kBlockSize = 64 * 1024;
    std::unique_ptr<char[]> block = readBuffer(err, path, kBlockSize, size);
    if (!block) return false;
    char* const start = block.get();
    const auto room = [&](int64_t filled) {
        return std::pair<char*, size_t>(start, static_cast<size_t>(std::min<int64_t>(size - filled, kBlockSize)));
    };
    Md5Context context;
    md5Init(&context);
    const auto take = [&](const char* data, size_t length) {
        md5Update(&context, reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
    };
    if (!readExactly(err, path, file, size, room, take)) return false;
    md5Final(md5, &context);
    return true;
}

// The characters a listed path loses in the alias it stands for.
bool isAliasSeparator(char c) { return c == '/' || c == ':' || c == '\\'; }

// The alias a listed path stands for when the element names none.
std::string aliasFromPath(const char* text) {
    std::string alias;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!isAliasSeparator(*c)) alias += *c;
    }
    return alias;
}

// Whether `alias` is the one `text` stands for (aliasFromPath), without
// making it.
bool isAliasFromPath(std::string_view alias, const char* text) {
    size_t at = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (isAliasSeparator(*c)) continue;
        if (at == alias.size() || alias[at] != *c) return false;
        ++at;
    }
    return at == alias.size();
}

}  // namespace

FileTreeManager::~FileTreeManager() { releaseData(); }

void FileTreeManager::releaseData() {
    earlyFiles_.clear();
    mainIndex_ = {};
    mainCount_ = 0;
    installationFiles_.clear();
    loadedParts_ = 0;
}

void FileTreeManager::init(ErrorChain& err, const char* path, int64_t /*offset*/, int32_t mode,
                           ProgressSink* /*sink*/) {
    err.reset();
    if (path != nullptr && path[0] != '\0' && root_ != path) {
        if (!root_.isNull()) {
            // Another tree: nothing loaded from the old one may answer for it.
            releaseData();
            description_ = PXML();
            descriptionParsed_ = false;
            descriptionTaken_ = false;
            listedFiles_ = {};
            listedTexts_ = {};
            listedInstallations_.clear();
        }
        root_ = path;
    }
    if (root_.empty()) {
        makeError(err, "init", -1, "The file tree manager was not initialized properly! (directory path: %s)",
                  root_.c_str());
        return;
    }
    char resolved[PATH_MAX];
    realRoot_ = ::realpath(root_.c_str(), resolved) != nullptr ? resolved : "";
    resolvedDirectories_.clear();

    if (!descriptionParsed_) {
        // A missing or broken description only means that no file set is
        // found; "install.xml" is still served as the file reads.
        ErrorChain parseError;
        (void)parseXML(parseError);
        listDescription();
        descriptionParsed_ = true;
    }

    if ((mode & kFileManagerEarlyBlob) != 0 && (loadedParts_ & kPartEarlyFiles) == 0) {
        if (!loadFiles(err, false)) return;
        // The description is read like an early file, but only its size
        // and checksum are kept: the parsed document stands for its text,
        // which would otherwise lie beside the document and its listing
        // until the installer takes the document. Extracting "install.xml"
        // reads the file again.
        TreeFileRecord record;
        if (!checksumDescription(err, record)) return;
        earlyFiles_.insert_or_assign(kTreeDescriptionAlias, std::move(record));
        loadedParts_ |= kPartEarlyFiles;
    }
    if ((mode & kFileManagerMainBlob) != 0 && (loadedParts_ & kPartMainFiles) == 0) {
        if (!loadFiles(err, true)) return;
        loadedParts_ |= kPartMainFiles;
    }
    if ((mode & kFileManagerInstallations) != 0 && (loadedParts_ & kPartInstallations) == 0) {
        if (!loadInstallations(err)) return;
        loadedParts_ |= kPartInstallations;
    }
}

bool FileTreeManager::parseXML(ErrorChain& err) {
    const RefString path = joinPath(root_.view(), kTreeDescriptionFile);
    ErrorChain parseError;
    if (description_.ParseFileStrict(path.c_str(), kXmlStrictAll, parseError)) return true;
    description_ = PXML();
    const char* reason = parseError.head() != nullptr && parseError.head()->message[0] != '\0'
                             ? parseError.head()->message
                             : "unknown";
    makeError(err, "parseXML", -1, "Error parsing installation XML: %s, %s", path.c_str(), reason);
    return false;
}

void FileTreeManager::listDescription() {
    listedFiles_ = {};
    listedTexts_ = description_.GetTextReader();
    listedInstallations_.clear();
    // Calls `visit(set, element, text)` for each FN element with a text, in
    // the order of the file sets.
    std::vector<int32_t> subtree;
    const auto forEachListing = [&](auto&& visit) {
        for (int32_t set = description_.FindNextTag("FileSet", -1); set >= 0;
             set = description_.FindNextTag("FileSet", set)) {
            subtree.clear();
            (void)description_.VisitSubtree(set, 0, &subtree);
            for (int32_t element : subtree) {
                const char* name = description_.GetName(element);
                const PXMLTextRef text = description_.GetTextRef(element);
                if (name == nullptr || std::strcmp(name, "FN") != 0 || text == kPXMLNoText) continue;
                visit(set, element, text);
            }
        }
    };
    // Room for every listing at once: a long list grown by doubling would
    // hold its old and new storage together at each step, beside the
    // description.
    size_t fileCount = 0;
    forEachListing([&](int32_t, int32_t, PXMLTextRef) { ++fileCount; });
    listedFiles_.reserve(fileCount);
    int32_t earlySet = -1;
    bool earlyAccess = false;
    forEachListing([&](int32_t set, int32_t element, PXMLTextRef text) {
        if (set != earlySet) {  // read once per file set
            const char* earlyText = description_.GetAttribute(set, "EarlyAccess");
            earlyAccess = (earlyText != nullptr ? std::atoi(earlyText) : 0) != 0;
            earlySet = set;
        }
        ListedFile listed;
        listed.earlyAccess = earlyAccess;
        listed.text = text;
        listed.alias = description_.GetAttributeRef(element, "Alias");  // none: derived from the path
        const char* missingText = description_.GetAttribute(element, "OkIfMissing");
        listed.okIfMissing = missingText != nullptr && std::atoi(missingText) != 0;
        listedFiles_.push_back(std::move(listed));
    });
    for (int32_t element = description_.FindNextTag("InstallationBinary", -1); element >= 0;
         element = description_.FindNextTag("InstallationBinary", element)) {
        const char* text = description_.GetText(element);
        if (text == nullptr) continue;
        const char* aliasText = description_.GetAttribute(element, "Alias");
        listedInstallations_.push_back({text, aliasText != nullptr ? aliasText : ""});
    }
}

bool FileTreeManager::takeDescription(PXML& document) {
    if (!descriptionParsed_ || descriptionTaken_ || description_.GetTagCount() <= 0) return false;
    document = std::move(description_);
    description_ = PXML();
    descriptionTaken_ = true;
    return true;
}

bool FileTreeManager::resolveListedPath(ErrorChain& err, const char* context, const std::string& relative,
                                        RefString& fullPath, int64_t* regularSize) {
    if (regularSize != nullptr) *regularSize = -1;
    if (relative.empty() || isAbsolutePath(relative)) {
        makeError(err, context, -1, kMsgFullPathNotAllowed, relative.c_str());
        return false;
    }
    if (!isRelativePathInside(relative)) {
        makeError(err, context, -1, kMsgOutsidePathNotAllowed, relative.c_str());
        return false;
    }
    fullPath = joinPath(root_.view(), relative);
    if (realRoot_.empty()) return true;
    // A directory on the way may be a symbolic link; where it leads must
    // still be under the root. A parent that does not resolve holds nothing
    // to read, and the open that follows reports it.
    // The listed entry itself may be a link too: where it leads counts. An
    // entry that is no link lies where its directory leads, which is
    // resolved once for all the files in it.
    const RefString parent = getParentDirectory(fullPath.view());
    const RefString name = getFileName(fullPath.view());
    std::string resolved;
    struct stat info;
    const bool plainName = !name.empty() && name.view() != "." && name.view() != "..";
    const bool listed = plainName && ::lstat(fullPath.c_str(), &info) == 0;
    if (!plainName || (listed && S_ISLNK(info.st_mode))) {
        char target[PATH_MAX];
        if (::realpath(fullPath.c_str(), target) != nullptr) resolved = target;
    }
    const bool regular = listed && S_ISREG(info.st_mode);
    if (resolved.empty()) resolved = resolvedDirectory(parent.isNull() ? std::string("/") : std::string(parent.view()));
    if (!resolved.empty() && !isInsideRoot(resolved, realRoot_)) {
        makeError(err, context, -1, kMsgOutsidePathNotAllowed, relative.c_str());
        return false;
    }
    if (regular && !resolved.empty() && regularSize != nullptr) *regularSize = info.st_size;
    return true;
}

const std::string& FileTreeManager::resolvedDirectory(const std::string& directory) {
    if (auto found = resolvedDirectories_.find(directory); found != resolvedDirectories_.end()) return found->second;
    std::string resolved;
    const RefString parent = getParentDirectory(directory);
    const RefString name = getFileName(directory);
    struct stat info;
    if (!parent.empty() && !name.empty() && name.view() != "." && name.view() != ".." &&
        static_cast<size_t>(parent.length()) + 1 + static_cast<size_t>(name.length()) == directory.size() && ::lstat(directory.c_str(), &info) == 0 &&
        !S_ISLNK(info.st_mode)) {
        // The parent's answer stays valid while this entry is no link
        // (element references of the map survive its growth).
        const std::string& base = resolvedDirectory(std::string(parent.view()));
        if (!base.empty()) {
            resolved = base;
            if (resolved != "/") resolved += '/';
            resolved += name.view();
        }
    }
    if (resolved.empty()) {
        char target[PATH_MAX];
        if (::realpath(directory.c_str(), target) != nullptr) resolved = target;
    }
    return resolvedDirectories_.emplace(directory, std::move(resolved)).first->second;
}

bool FileTreeManager::loadFiles(ErrorChain& err, bool mainPass) {
    static const char* const context = "loadFiles";
    const bool asRoot = ::geteuid() == 0;
    if (mainPass) {
        size_t mainCount = 0;
        for (const ListedFile& listed : listedFiles_) mainCount += listed.earlyAccess ? 0 : 1;
        reserveMainIndex(mainCount_ + mainCount);
    }
    std::string derivedAlias;
    for (size_t index = 0; index < listedFiles_.size(); ++index) {
        const ListedFile& listed = listedFiles_[index];
        if (mainPass == listed.earlyAccess) continue;
        const char* text = textOf(listed);
        const char* alias = aliasOf(listed, derivedAlias);
        const bool okIfMissing = listed.okIfMissing;

        std::string relative(text);
        (void)cleanPath(relative.data());
        relative.resize(std::strlen(relative.c_str()));
        RefString fullPath;
        int64_t regularSize = -1;
        if (!resolveListedPath(err, context, relative, fullPath, &regularSize)) return false;

        int64_t size = 0;
        if (mainPass && regularSize >= 0 && asRoot) {
            // A regular file, no link, in a directory that resolves
            // inside the tree, which root can read: its size from the
            // check's lstat, without opening it (it is opened again when
            // it is copied).
            size = regularSize;
        } else {
            Descriptor file;
            ErrorChain openError;
            if (openForReading(openError, context, fullPath.c_str(), realRoot_, file)) {
                if (!fileSize(err, context, fullPath.c_str(), file, size)) return false;
            } else if (!okIfMissing) {
                err = std::move(openError);
                return false;
            }
        }

        if (!mainPass) {
            TreeFileRecord record;
            PayloadFileEntry entry;
            if (!loadFileHelper(err, fullPath.c_str(), alias, record.size, record.data, entry)) return false;
            keepEntry(record, entry);
            earlyFiles_.insert_or_assign(alias, std::move(record));
        } else {
            // Recorded only: read whole when extracted. A missing file
            // (OkIfMissing) is recorded with size 0.
            putMainFile(static_cast<uint32_t>(index), size);
        }
    }
    return true;
}

const char* FileTreeManager::aliasOf(const ListedFile& listed, std::string& derived) const {
    if (listed.alias != kPXMLNoText) return listedTexts_.text(listed.alias);
    derived = aliasFromPath(textOf(listed));
    return derived.c_str();
}

bool FileTreeManager::hasAlias(const ListedFile& listed, std::string_view alias) const {
    if (listed.alias != kPXMLNoText) return alias == listedTexts_.text(listed.alias);
    return isAliasFromPath(alias, textOf(listed));
}

size_t FileTreeManager::mainSlotOf(std::string_view alias) const {
    return firstSlotOf(std::hash<std::string_view>{}(alias), mainIndex_.size());
}

size_t FileTreeManager::mainSlotFor(std::string_view alias) const {
    const size_t capacity = mainIndex_.size();
    size_t slot = mainSlotOf(alias);
    while (mainIndex_[slot] != 0 && !hasAlias(listedFiles_[mainIndex_[slot] - 1], alias)) {
        slot = nextSlotOf(slot, capacity);
    }
    return slot;
}

int32_t FileTreeManager::findMainFile(std::string_view alias) const {
    if (mainIndex_.empty()) return -1;
    return static_cast<int32_t>(mainIndex_[mainSlotFor(alias)]) - 1;
}

void FileTreeManager::putMainFile(uint32_t listed, int64_t fileSize) {
    // One by one, the index grows by half again, so that it is rebuilt a
    // bounded number of times per file.
    if (3 * (mainCount_ + 1) > 2 * mainIndex_.size()) reserveMainIndex(mainCount_ * 3 / 2 + 1);
    listedFiles_[listed].fileSize = fileSize;
    std::string derived;
    const size_t slot = mainSlotFor(aliasOf(listedFiles_[listed], derived));
    if (mainIndex_[slot] == 0) ++mainCount_;
    mainIndex_[slot] = listed + 1;
}

void FileTreeManager::reserveMainIndex(size_t count) {
    // At most two thirds full: a lookup stops at a free slot after a few
    // steps.
    if (3 * count <= 2 * mainIndex_.size()) return;
    const size_t capacity = std::max<size_t>(64, count + count / 2 + 1);
    std::vector<uint32_t> grown(capacity, 0);
    mainIndex_.swap(grown);
    std::string derived;
    for (const uint32_t held : grown) {
        if (held == 0) continue;
        size_t slot = mainSlotOf(aliasOf(listedFiles_[held - 1], derived));
        while (mainIndex_[slot] != 0) slot = nextSlotOf(slot, capacity);
        mainIndex_[slot] = held;
    }
}

RefString FileTreeManager::listedPath(const ListedFile& listed) const {
    std::string relative(textOf(listed));
    (void)cleanPath(relative.data());
    relative.resize(std::strlen(relative.c_str()));
    return joinPath(root_.view(), relative);
}

PayloadFileEntry FileTreeManager::entryOfMain(const ListedFile& listed) const {
    PayloadFileEntry entry;
    entry.path = listedPath(listed);
    entry.dataOffset = 0;
    entry.header.fileSize = listed.fileSize;
    entry.header.storedSize = listed.fileSize;
    std::string derived;
    setPayloadTextField(entry.header.alias, kPayloadFileAliasSize, aliasOf(listed, derived), kAliasLimit);
    return entry;
}

bool FileTreeManager::loadFileHelper(ErrorChain& err, const char* fullPath, const char* alias, int64_t& size,
                                     std::unique_ptr<char[]>& data, PayloadFileEntry& entry) {
    static const char* const context = "loadFileHelper";
    if (fullPath == nullptr || fullPath[0] == '\0' || alias == nullptr || alias[0] == '\0') {
        makeError(err, context, -1, "Could not load file, because the file path or the alias is empty");
        return false;
    }
    Descriptor file;
    int64_t length = 0;
    std::unique_ptr<char[]> content;
    if (!openForReading(err, context, fullPath, realRoot_, file) || !fileSize(err, context, fullPath, file, length) ||
        !readWholeFile(err, fullPath, file, length, content)) {
        return false;
    }
    ChecksumRecord checksum{};
    checksumBuffer(err, &checksum, ChecksumMD5, reinterpret_cast<const uint8_t*>(content.get()), length);
    if (err) return false;

    PayloadFileEntry built;
    built.path = fullPath;
    built.dataOffset = 0;
    built.header.kind = kPayloadRecordFile;
    built.header.fileSize = length;
    built.header.storedSize = length;
    built.header.flags = 0;
    std::memcpy(built.header.md5, checksum.md5, sizeof built.header.md5);
    const RefString name = getFileName(fullPath);
    setPayloadTextField(built.header.name, kPayloadFileNameSize, name.view(), kNameLimit);
    setPayloadTextField(built.header.alias, kPayloadFileAliasSize, alias, kAliasLimit);

    entry = std::move(built);
    data = std::move(content);
    size = length;
    return true;
}

bool FileTreeManager::checksumDescription(ErrorChain& err, TreeFileRecord& record) {
    static const char* const context = "loadFileHelper";
    const RefString path = joinPath(root_.view(), kTreeDescriptionFile);
    Descriptor file;
    int64_t length = 0;
    uint8_t md5[16];
    if (!openForReading(err, context, path.c_str(), realRoot_, file) ||
        !fileSize(err, context, path.c_str(), file, length) ||
        !checksumWholeFile(err, path.c_str(), file, length, md5)) {
        return false;
    }
    record.path = path;
    record.fileSize = length;
    record.loaded = true;
    std::memcpy(record.md5, md5, sizeof record.md5);
    return true;
}

bool FileTreeManager::loadInstallations(ErrorChain& err) {
    static const char* const context = "loadInstallations";
    for (const ListedInstallation& listed : listedInstallations_) {
        const char* text = listed.text.c_str();
        const std::string alias = !listed.alias.empty() ? listed.alias : aliasFromPath(text);

        RefString fullPath;
        if (!resolveListedPath(err, context, text, fullPath)) return false;
        TreeInstallationRecord record;
        struct stat info;
        if (::stat(fullPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            // A component kept as a sub-tree: its installer reads the tree
            // itself, so only the entry is recorded (no data, length 0). The
            // directory must resolve inside this tree like a listed file.
            char resolved[PATH_MAX];
            if (!realRoot_.empty() &&
                (::realpath(fullPath.c_str(), resolved) == nullptr || !isInsideRoot(resolved, realRoot_))) {
                makeError(err, context, kPayloadFailure, kMsgOutsidePathNotAllowed, fullPath.c_str());
                return false;
            }
            record.entry.dataPosition = 0;
            setPayloadTextField(record.entry.name, kInstallationNameSize, text, kNameLimit);
            setPayloadTextField(record.entry.alias, kInstallationAliasSize, alias, kAliasLimit);
            installationFiles_.insert_or_assign(alias, std::move(record));
            continue;
        }
        Descriptor file;
        if (!openForReading(err, context, fullPath.c_str(), realRoot_, file) ||
            !fileSize(err, context, fullPath.c_str(), file, record.length) ||
            !readWholeFile(err, fullPath.c_str(), file, record.length, record.data)) {
            return false;
        }
        record.entry.dataPosition = 0;
        setPayloadTextField(record.entry.name, kInstallationNameSize, text, kNameLimit);
        setPayloadTextField(record.entry.alias, kInstallationAliasSize, alias, kAliasLimit);
        record.entry.length = record.length;
        installationFiles_.insert_or_assign(alias, std::move(record));
    }
    return true;
}

std::vector<std::string> FileTreeManager::fileAliases(bool earlyAccess) const {
    std::vector<std::string> aliases;
    if (earlyAccess) {
        for (const auto& [alias, record] : earlyFiles_) aliases.push_back(alias);
    } else {
        std::string derived;
        for (const uint32_t held : mainIndex_) {
            if (held != 0) aliases.emplace_back(aliasOf(listedFiles_[held - 1], derived));
        }
    }
    std::sort(aliases.begin(), aliases.end());
    return aliases;
}

std::vector<std::string> FileTreeManager::installationAliases() const {
    std::vector<std::string> aliases;
    for (const auto& [alias, record] : installationFiles_) aliases.push_back(alias);
    std::sort(aliases.begin(), aliases.end());
    return aliases;
}

FileTreeManager::FoundFile FileTreeManager::findFile(const char* alias) const {
    FoundFile found;
    if (alias == nullptr || alias[0] == '\0') return found;
    if (auto early = earlyFiles_.find(alias); early != earlyFiles_.end()) {
        found.early = &early->second;
    } else if (const int32_t main = findMainFile(alias); main >= 0) {
        found.main = &listedFiles_[static_cast<size_t>(main)];
    }
    return found;
}

FileTreeManager::FoundFile FileTreeManager::requireFile(ErrorChain& err, const char* context,
                                                        const char* alias) const {
    err.reset();
    if (alias == nullptr || alias[0] == '\0') {
        makeError(err, context, kPayloadEmptyAlias, kMsgEmptyAliasFileInfo);
        return {};
    }
    const FoundFile found = findFile(alias);
    if (!found) makeError(err, context, kPayloadAliasNotFound, kMsgAliasNotFoundFileInfo, alias);
    return found;
}

void FileTreeManager::extractFile(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data,
                                  PayloadFileEntry* info) {
    static const char* const context = "extractFile";
    const FoundFile found = requireFile(err, context, alias);
    if (!found) return;
    const TreeFileRecord* record = found.early;
    if (record != nullptr && record->size > 0) {
        std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<size_t>(record->size) + 1]);
        if (!copy) {
            makeError(err, context, kPayloadNoMemory, "Not enough memory to extract the %lld bytes of %s",
                      static_cast<long long>(record->size), alias);
            return;
        }
        std::memcpy(copy.get(), record->data.get(), static_cast<size_t>(record->size));
        copy[static_cast<size_t>(record->size)] = '\0';
        if (info != nullptr) *info = entryOf(alias, *record);
        data = std::move(copy);
        size = record->size;
        return;
    }
    // Recorded only, or empty: read the file now; the record stays as it is.
    const PayloadFileEntry recorded = record != nullptr ? entryOf(alias, *record) : entryOfMain(*found.main);
    PayloadFileEntry local;
    (void)loadFileHelper(err, recorded.path.c_str(), recorded.header.alias, size, data,
                         info != nullptr ? *info : local);
}

void FileTreeManager::extractInstallationFile(ErrorChain& err, const char* alias, int64_t& length, const char*& data,
                                              EmbeddedInstallationEntry* entry) {
    static const char* const context = "extractInstallationFile";
    err.reset();
    if (alias == nullptr || alias[0] == '\0') {
        makeError(err, context, kPayloadEmptyAlias, kMsgEmptyAliasFileInfo);
        return;
    }
    const auto found = installationFiles_.find(alias);
    if (found == installationFiles_.end()) {
        makeError(err, context, kPayloadAliasNotFound, kMsgAliasNotFoundFileInfo, alias);
        return;
    }
    length = found->second.length;
    data = found->second.data.get();
    if (entry != nullptr) *entry = found->second.entry;
}

void FileTreeManager::getFileInfo(ErrorChain& err, PayloadFileEntry& info, const char* alias) {
    static const char* const context = "getFileInfo";
    const FoundFile found = requireFile(err, context, alias);
    if (!found) return;
    info = found.early != nullptr ? entryOf(alias, *found.early) : entryOfMain(*found.main);
}

bool FileTreeManager::hasFile(const char* alias) const { return static_cast<bool>(findFile(alias)); }

bool FileTreeManager::hasInstallation(const char* alias) const {
    return alias != nullptr && alias[0] != '\0' && installationFiles_.count(alias) != 0;
}
