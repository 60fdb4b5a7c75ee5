// Packing a directory tree into a payload image (tree_packer.h).
#include "tools/pack/lib/tree_packer.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "installer/payload/file_tree_manager.h"
#include "installer/payload/payload_writer.h"

namespace {

// A component may itself hold components; a tree that lists itself (or an
// ancestor) as a sub-tree would otherwise never end.
constexpr int kMaxNesting = 8;

std::string chainText(const ErrorChain& chain) {
    RefString text;
    errorToString(text, chain);
    return text.c_str() != nullptr ? text.c_str() : "";
}

bool packTree(const std::string& root, const PackSettings& settings, int depth, std::set<std::string>& open,
              std::string& image, std::vector<std::string>& notes, std::string& error) {
    char resolved[PATH_MAX];
    if (::realpath(root.c_str(), resolved) == nullptr || !isDirectory(resolved)) {
        error = "\"" + root + "\" is not a directory";
        return false;
    }
    if (depth > kMaxNesting || !open.insert(resolved).second) {
        error = "\"" + root + "\" contains itself as a component";
        return false;
    }
    if (!pathExists((std::string(resolved) + "/" + kTreeDescriptionFile).c_str())) {
        error = "\"" + root + "\" has no " + kTreeDescriptionFile;
        return false;
    }

    FileTreeManager tree;
    ErrorChain err;
    tree.init(err, resolved, 0, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations, nullptr);
    if (err) {
        error = "cannot read the tree \"" + root + "\": " + chainText(err);
        return false;
    }

    PayloadImageContent content;
    // The early-access files and the description, held by the manager.
    const std::vector<std::string> earlyAliases = tree.fileAliases(true);
    for (const std::string& alias : earlyAliases) {
        int64_t size = 0;
        std::unique_ptr<char[]> data;
        PayloadFileEntry entry;
        tree.extractFile(err, alias.c_str(), size, data, &entry);
        if (err) {
            error = "cannot read \"" + alias + "\": " + chainText(err);
            return false;
        }
        PayloadWriterFile file;
        file.alias = alias;
        file.name = entry.header.name;
        file.content.assign(data.get(), static_cast<size_t>(size));
        if (alias != kTreeDescriptionAlias) content.unpackedSize += size;
        content.early.push_back(std::move(file));
    }
    // The other files, recorded by path: the writer's workers read them as
    // they compress, so the product is never held whole.
    const std::set<std::string> early(earlyAliases.begin(), earlyAliases.end());
    for (const std::string& alias : tree.fileAliases(false)) {
        // The engine answers an alias from the early files first; a second
        // record in the main blob would never be read.
        if (early.count(alias) != 0) continue;
        PayloadFileEntry entry;
        tree.getFileInfo(err, entry, alias.c_str());
        if (err || entry.path.isNull()) {
            error = "cannot read \"" + alias + "\": " + chainText(err);
            return false;
        }
        if (!pathExists(entry.path.c_str())) {
            notes.push_back("left out \"" + alias + "\": " + entry.path.c_str() + " is missing (OkIfMissing)");
            continue;
        }
        PayloadWriterFile file;
        file.alias = alias;
        // The name as the tree manager stores it when it reads the file.
        file.name = std::string(getFileName(entry.path.view()).view()).substr(0, kPayloadFileNameSize - 1);
        file.sourcePath = entry.path.c_str();
        content.unpackedSize += entry.header.fileSize;
        content.main.push_back(std::move(file));
    }

    for (const std::string& alias : tree.installationAliases()) {
        int64_t length = 0;
        const char* data = nullptr;
        EmbeddedInstallationEntry entry;
        tree.extractInstallationFile(err, alias.c_str(), length, data, &entry);
        if (err) {
            error = "cannot read the installation \"" + alias + "\": " + chainText(err);
            return false;
        }
        PayloadWriterInstallation installation;
        installation.name = entry.name;
        installation.alias = alias;
        const RefString path = joinPath(resolved, entry.name);
        if (data == nullptr && isDirectory(path.c_str())) {
            // A component kept as a sub-tree travels as an image of its own.
            if (!packTree(path.c_str(), settings, depth + 1, open, installation.image, notes, error)) return false;
        } else {
            installation.image.assign(data != nullptr ? data : "", static_cast<size_t>(length));
        }
        content.installations.push_back(std::move(installation));
    }
    open.erase(resolved);

    PayloadWriterOptions options;
    options.level = settings.level;
    options.solidChunks = settings.solidChunks;
    options.threads = settings.threads;
    return buildPayloadImageBytes(content, options, image, error);
}

}  // namespace

bool packTreeImage(const std::string& root, const PackSettings& settings, std::string& image,
                   std::vector<std::string>& notes, std::string& error) {
    std::set<std::string> open;
    return packTree(root, settings, 0, open, image, notes, error);
}
