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
    auto collect = [&](bool earlyAccess, std::vector<PayloadWriterFile>& into) {
        const std::vector<std::string> earlyAliases = tree.fileAliases(true);
        const std::set<std::string> early(earlyAliases.begin(), earlyAliases.end());
        for (const std::string& alias : tree.fileAliases(earlyAccess)) {
            // The engine answers an alias from the early files first; a
            // second record in the main blob would never be read.
            if (!earlyAccess && early.count(alias) != 0) continue;
            int64_t size = 0;
            std::unique_ptr<char[]> data;
            PayloadFileEntry entry;
            ErrorChain fileError;
            tree.extractFile(fileError, alias.c_str(), size, data, &entry);
            if (fileError) {
                if (!earlyAccess) {
                    PayloadFileEntry recorded;
                    ErrorChain infoError;
                    tree.getFileInfo(infoError, recorded, alias.c_str());
                    if (!infoError && !recorded.path.isNull() && !pathExists(recorded.path.c_str())) {
                        notes.push_back("left out \"" + alias + "\": " + recorded.path.c_str() +
                                        " is missing (OkIfMissing)");
                        continue;
                    }
                }
                error = "cannot read \"" + alias + "\": " + chainText(fileError);
                return false;
            }
            PayloadWriterFile file;
            file.alias = alias;
            file.name = entry.header.name;
            file.content.assign(data.get(), static_cast<size_t>(size));
            if (alias != kTreeDescriptionAlias) content.unpackedSize += size;
            into.push_back(std::move(file));
        }
        return true;
    };
    if (!collect(true, content.early) || !collect(false, content.main)) return false;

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
