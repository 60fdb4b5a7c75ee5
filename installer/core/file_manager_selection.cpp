// Where the Installer's data comes from: the payload access chosen by the
// initialisation type, the second (full) payload initialisation, the release
// of payload data, the reading of an action log, and the reading of the
// description document itself.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/stream.h"
#include "installer/core/installer.h"
#include "installer/core/path_safety.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/file_tree_manager.h"

void Installer::initFileManager(ErrorChain& err, const char* path, int64_t offset, uint8_t flags, int32_t type,
                                ProgressSink* sink) {
    err.reset();
    progressSink = sink;
    initFlags = flags;
    initType = type;
    if ((flags & kInitNoPayload) == 0) {
        const size_t length = path != nullptr ? std::strlen(path) : 0;
        if (length > static_cast<size_t>(kInstallerPathSize - 1)) {
            // A cut payload path would open another file.
            makeError(err, "init", -1, "The payload path is longer than %d characters", kInstallerPathSize - 1);
            return;
        }
        if (length > 0) std::memcpy(payloadPath, path, length);
        payloadPath[length] = '\0';
        payloadOffset = offset;
    }
    if (type == kInitUninstallLog || type == kInitPreviousInstallLog) {
        parseInstallationLog(err, path);
        return;
    }
    FileManager* manager = nullptr;
    if (type == kInitAppendedPayload) {
        manager = new DecompressManager();
    } else if (type == kInitDirectoryTree) {
        manager = new FileTreeManager();
    } else {
        makeError(err, "init", -1,
                  "Failed to initialize the file manager, \"%d\" initialization type is not supported", type);
        return;
    }
    delete fileManager;
    fileManager = manager;

    int32_t mode = kFileManagerEarlyBlob;
    if ((flags & kInitEarlyMainBlob) != 0) mode |= kFileManagerMainBlob;
    ErrorChain inner;
    fileManager->init(inner, path, offset, mode, sink);
    if (inner) {
        // A directory tree that is not there has nothing to decompress: say
        // what is missing.
        bool missing = false;
        for (const ErrorRecord* link = inner.head(); link != nullptr; link = link->next) {
            missing = missing || link->code == ENOENT || link->code == ENOTDIR;
        }
        if (type == kInitDirectoryTree && missing) {
            wrapError(err, inner, "init", -1,
                      "The directory tree %s or its installation description (zyndo_install.xml) was not found.",
                      path != nullptr ? path : "");
        } else {
            wrapError(err, inner, "init", -1, "Failed to initialize decompression.");
        }
        return;
    }
    unpackAndParseXML(err);
}

void Installer::initFileManagerFull(ErrorChain& err, ProgressSink* sink) {
    err.reset();
    if (verbosity >= 2) logLine("Starting FULL file manager initialization");
    if (fileManager == nullptr) {
        makeError(err, "init", -1, "The installer has no file manager to initialize");
    } else {
        fileManager->init(err, nullptr, 0, kFileManagerMainBlob | kFileManagerInstallations, sink);
    }
    if (err) {
        RefString text;
        errorToString(text, err);
        logLine("ERROR: Failed file manager initialization: %s", text.c_str());
    } else if (verbosity >= 2) {
        logLine("Finished FULL file manager initialization");
    }
}

int32_t Installer::releaseInstallationData() {
    if (fileManager != nullptr) fileManager->releaseData();
    fileSets.destroy();
    files.destroy();
    fileTexts.clear();
    for (RevertEntry& entry : revertEntries) {
        if (!entry.filesBackupPath.empty()) removeFile(entry.filesBackupPath.c_str());
        if (!entry.directoriesBackupPath.empty()) removeFile(entry.directoriesBackupPath.c_str());
    }
    revertEntries.resize(0);
    for (BackupPathEntry& entry : backupCopies)
        if (!entry.temporaryCopy.empty()) removeFile(entry.temporaryCopy.c_str());
    return 0;
}

void Installer::parseInstallationLog(ErrorChain& err, const char* path) {
    err.reset();
    if (path == nullptr || path[0] == '\0') {
        makeError(err, "parseInstallationLog", -1, "The path to the installation log is nullptr or empty");
        return;
    }
    readActionLogFile(err, path, actionLog, logConsole);
}

void Installer::unpackAndParseXML(ErrorChain& err) {
    err.reset();
    if (description.GetTagCount() > 0) return;

    int64_t size = 0;
    std::unique_ptr<char[]> text;
    std::unique_ptr<uint8_t[]> bytes;
    char* data = nullptr;
    int32_t strictness = 0;
    if (actionLog.loaded) {
        // Read through the descriptor that was checked (as root: root's
        // alone), not by name again.
        int fd = -1;
        if (!openRecordForReading(err, "installation description", actionLog.savedDescriptionPath.c_str(), false, fd))
            return;
        std::string content;
        const bool read = readWholeDescriptor(fd, content);
        const int error = errno;
        ::close(fd);
        if (!read) {
            makeError(err, "readFileBuf", error, "Cannot read the installation description %s: %s",
                      actionLog.savedDescriptionPath.c_str(), std::strerror(error));
            return;
        }
        size = static_cast<int64_t>(content.size());
        bytes = std::make_unique<uint8_t[]>(content.size() + 1);
        std::memcpy(bytes.get(), content.data(), content.size());
        bytes[content.size()] = 0;
        data = reinterpret_cast<char*>(bytes.get());
    } else {
        logLine("Decompressing installation file");
        // A directory tree parsed its description to find its files: that
        // document is this one, taken over instead of parsed again.
        if (auto* tree = dynamic_cast<FileTreeManager*>(fileManager); tree != nullptr && tree->takeDescription(description)) {
            logLine("Parsing installation file");
            return;
        }
        if (fileManager == nullptr) {
            makeError(err, "unpackAndParseXML", -1, "The installer has no payload to read the installation file from");
            return;
        }
        strictness = kXmlStrictAll;
        fileManager->extractFileData(err, "install.xml", size, text, nullptr);
        if (err) return;
        data = text.get();
    }
    logLine("Parsing installation file");
    if (size >= (int64_t{1} << 31)) {
        makeError(err, "unpackAndParseXML", -1, "Installation file too big for parsing. (size: %lld)",
                  static_cast<long long>(size));
        return;
    }
    // Parsed where it lies: a stream over it would copy the whole text once
    // more while the document is being built. Nothing reads the text after
    // the parse, so the pages it has passed go as it moves on.
    ErrorChain inner;
    const bool parsed = description.ParseBufferAndRelease(data, static_cast<size_t>(size), -1, strictness, inner);
    // The document keeps what it needs; the text goes before anything else
    // is loaded.
    text.reset();
    bytes.reset();
    if (!parsed) wrapError(err, inner, "unpackAndParseXML", -1, "Failed parsing the installation file!");
}
