// actionsprobe commands of the installation records: the backup archive and
// the persistent environment.
//   backup create ARCHIVE FILE...   adds each file (its own check sum)
//   backup restore ARCHIVE          prints the "Restore "/"Left " lines
//   env set|append|prepend|remove NAME [VALUE] [--path] [--root DIR]
//                                   prints the undo record, then saves the
//                                   environment; exit 1 when refused
//   env undo RECORD [--root DIR]    takes a change back, then saves
// --root points the persistent environment at a folder standing in for "/".
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/string_buffer.h"
#include "installer/actions/action_ui.h"
#include "installer/actions/backup_archive.h"
#include "installer/actions/linux_installer.h"
#include "tests/tools/actionsprobe/actionsprobe.h"

namespace {

// Adds the backup and env commands. backup creates an archive from a list of files or restores
// one, while env changes a single environment variable or takes a change back from its printed
// record. env builds an installer of its own instead of using the one main set up, so variables
// declared with --set do not reach it. Both commands return 2 with a usage text when the arguments
// fit no form.
class PrintingUI : public ActionUI {
public:
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char* text, bool) override {
        if (text != nullptr && *text != '\0') std::printf("%s\n", text);
        return 0;
    }
    int32_t setProgress(int32_t) override { return 0; }
};

int backupCommand(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "create") {
        BackupArchive archive;
        if (archive.create(args[1].c_str()) != 0) {
            std::fprintf(stderr, "cannot create %s\n", args[1].c_str());
            return 1;
        }
        int status = 0;
        // A file that fails is reported and the loop goes on, so the archive still receives the
        // later files; the exit status becomes 1.
        for (size_t i = 2; i < args.size(); ++i) {
            ErrorChain err = archive.addFile(args[i].c_str(), kBackupNameBuffer, 0, 0);
            if (err) {
                char text[1560];
                formatErrorChain(err, text, sizeof text);
                std::printf("FAILED to back up %s: %s\n", args[i].c_str(), text);
                status = 1;
            } else {
                std::printf("Back up %s\n", args[i].c_str());
            }
        }
        archive.close();
        return status;
    }
    if (args.size() == 2 && args[0] == "restore") {
        BackupArchive archive;
        PrintingUI ui;
        int result = archive.open(args[1].c_str());
        // Restoring runs only after a successful open, while close runs either way.
        if (result == 0) result = archive.restoreAll(nullptr, &ui);
        archive.close();
        if (result != 0) std::fprintf(stderr, "restore of %s failed\n", args[1].c_str());
        return result == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: actionsprobe backup create ARCHIVE FILE... | backup restore ARCHIVE\n");
    return 2;
}

int envCommand(const std::vector<std::string>& all) {
    std::vector<std::string> args;
    std::string root;
    bool isPath = false;
    // The options may stand anywhere among the arguments. A --root without a following value is
    // kept as an ordinary argument.
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "--path") {
            isPath = true;
        } else if (all[i] == "--root" && i + 1 < all.size()) {
            root = all[++i];
        } else {
            args.push_back(all[i]);
        }
    }
    static const struct {
        const char* word;
        int32_t type;
    } kTypes[] = {{"set", kEnvironmentTypeSet},
                  {"append", kEnvironmentTypeAppend},
                  {"prepend", kEnvironmentTypePrepend},
                  {"remove", kEnvironmentTypeRemove}};
    LinuxInstaller installer(0, 0, 1);
    // Has to come before the first change or undo, so that the save below goes to the given
    // folder.
    if (!root.empty()) installer.setEnvironmentPersistence(std::make_shared<EnvironmentPersistence>(root));
    if (args.size() == 2 && args[0] == "undo") {
        bool undone = installer.undoEnvironmentChange(args[1].c_str());
        // Saved even when the undo was refused; only the undo decides the exit status.
        installer.saveEnvironment();
        std::printf("undo %d\nflush %d\n", undone ? 1 : 0, installer.environment().lastFlushResult() ? 1 : 0);
        return undone ? 0 : 1;
    }
    for (const auto& kind : kTypes) {
        if (args.size() < 2 || args[0] != kind.word) continue;
        // Only remove works without a value. An empty string counts as a value, because the number
        // of arguments is tested and not their length; leaving the loop leads to the usage text.
        if (kind.type != kEnvironmentTypeRemove && args.size() < 3) break;
        const char* value = args.size() >= 3 ? args[2].c_str() : nullptr;
        StringBuffer record;
        // The record is filled by the call and printed only when the change was accepted; the
        // caller needs that line for env undo.
        if (!installer.modifyEnvironmentVariable(args[1].c_str(), value, kind.type, &record, nullptr,
                                                 isPath ? kEnvironmentIsPath : 0)) {
            std::fprintf(stderr, "refused: %s\n", args[1].c_str());
            return 1;
        }
        std::printf("%s\n", record.c_str());
        installer.saveEnvironment();
        // The flush result is only printed, and the exit status stays 0 when it is 0.
        std::printf("flush %d\n", installer.environment().lastFlushResult() ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: actionsprobe env set|append|prepend|remove NAME [VALUE] [--path] | env undo RECORD\n");
    return 2;
}

}  // namespace

// main passes on what follows the command word, so args[0] is "create" or "restore".
ACTIONSPROBE_COMMAND("backup", "create ARCHIVE FILE... | restore ARCHIVE", backupCommand);
ACTIONSPROBE_COMMAND("env", "set|append|prepend|remove NAME [VALUE] [--path] [--root DIR] | undo RECORD", envCommand);
