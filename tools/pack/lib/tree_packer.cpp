// Packing a directory tree into a payload image (tree_packer.h).
#include "tools/pack/lib/tree_packer.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <set>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "installer/payload/file_tree_manager.h"
#include "installer/payload/payload_writer.h"
#include "foundation/xml.h"
#include "tools/pack/lib/tree_files.h"

namespace {

// A component may itself hold components; a tree that lists itself (or an
// ancestor) as a sub-tree would otherwise never end.
constexpr int kMaxNesting = 8;

// Everything the tree manager and the writer will open, looked at first:
// the description must be a regular file whose root element the engine
// reads (a description under another root would still have its files
// installed, with no action log to remove them), and every listed file a
// regular file inside the tree (a FIFO would hang the packer, a link out of
// the tree would pack a file that is not the product's). `check` reports the
// same entries as findings.
bool vetTree(const std::string& root, const std::string& realRoot, std::string& error) {
    const TreeEntry description = inspectTreeEntry(root, realRoot, kTreeDescriptionFile);
    std::string text;
    if (description.kind == TreeEntryKind::Refused) {
        error = "\"" + description.path + "\" " + description.reason;
        return false;
    }
    if (description.kind != TreeEntryKind::RegularFile || !readTreeFile(description.path, text, error)) {
        if (error.empty()) error = "\"" + root + "\" has no " + kTreeDescriptionFile + " to read";
        return false;
    }
    PXML document;
    ErrorChain err;
    if (!document.ParseBuffer(text, -1, kXmlStrictAll, err) || document.GetTagCount() == 0) {
        error = description.path + " is not a valid description (zyndo-pack check " + root + " says where)";
        return false;
    }
    if (std::strcmp(document.GetName(0), kDescriptionRootElement) != 0) {
        error = description.path + ": the root element is <" + document.GetName(0) + ">, which the engine does not " +
                "read (it reads <" + kDescriptionRootElement + ">): its files would be installed with no way to " +
                "uninstall them";
        return false;
    }
    // Parents stand before their children: one forward pass knows which
    // FN elements stand in a file set.
    std::vector<bool> inFileSet(static_cast<size_t>(document.GetTagCount()), false);
    for (int32_t tag = 0; tag < document.GetTagCount(); ++tag) {
        const int32_t parent = document.GetParent(tag);
        const char* name = document.GetName(tag);
        if (parent >= 0) {
            inFileSet[static_cast<size_t>(tag)] =
                inFileSet[static_cast<size_t>(parent)] || std::strcmp(document.GetName(parent), "FileSet") == 0;
        }
        const char* listed = document.GetText(tag);
        const bool isFile = std::strcmp(name, "FN") == 0 && inFileSet[static_cast<size_t>(tag)];
        const bool isInstallation = std::strcmp(name, "InstallationBinary") == 0;
        if (listed == nullptr || (!isFile && !isInstallation)) continue;
        const TreeEntry entry = inspectTreeEntry(root, realRoot, listed);
        if (entry.kind == TreeEntryKind::Refused) {
            error = "\"" + std::string(listed) + "\" in " + description.path + " " + entry.reason;
            return false;
        }
        if (isFile && entry.kind == TreeEntryKind::Directory) {
            error = "\"" + std::string(listed) + "\" in " + description.path + " is a directory, not a file";
            return false;
        }
    }
    return true;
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
    if (!vetTree(root, resolved, error)) return false;

    FileTreeManager tree;
    ErrorChain err;
    tree.init(err, resolved, 0, kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations, nullptr);
    if (err) {
        error = "cannot read the tree \"" + root + "\": " + errorText(err);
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
            error = "cannot read \"" + alias + "\": " + errorText(err);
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
            error = "cannot read \"" + alias + "\": " + errorText(err);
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
            error = "cannot read the installation \"" + alias + "\": " + errorText(err);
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
