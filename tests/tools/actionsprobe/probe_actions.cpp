// actionsprobe commands of the run actions and the system modifications:
//   runfiles TAG   RunFiles over the --fileTree description; prints
//                  "result=<n>"
//   steps LOG      the Environment, IniFiles, ModifyFiles, Shortcuts and
//                  Firewall steps, their records written into LOG, the UI
//                  lines on standard output; prints "steps=<e> <i> <m> <s> <f>"
//   undo LOG       the FIREWALL, SHORTCUT, MODIFYFILE, INI and ENV records of
//                  LOG undone last to first, then the environment saved;
//                  prints "undone=<n> failed=<n>"
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/console.h"
#include "installer/actions/file_modifications.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/run_actions.h"
#include "installer/actions/shortcuts.h"
#include "tests/tools/actionsprobe/actionsprobe.h"

namespace {

// Adds the runfiles, steps and undo commands, which drive the installer that main set up and echo
// its UI lines to standard output. steps writes undo records into a log, and undo reads such a log
// back and reverts it from the end. The commands return 2 for a wrong argument count and 1 when
// they cannot get started. Otherwise they return 0 even if single actions failed, so a caller has
// to read the printed summary line.
class StdoutUI : public InstallerUI {
public:
    RefString getPlatformName() override { return RefString("probe"); }
    bool isGUI() override { return false; }
    void showSplashScreen(SplashImageData, int32_t, int32_t) override {}
    ErrorChain createExitConfirmationControls() override { return {}; }
    void showMessage(const char*, const char*, int32_t, int32_t) override {}
    void setExitCode(int32_t) override {}
    int32_t addLogLine(const char* text, bool) override {
        if (text != nullptr) std::printf("UI: %s\n", text);
        return 0;
    }
};

int runfilesCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    LinuxInstaller& installer = probeInstaller();
    // Without a file manager the full load is skipped and RunFiles still runs.
    if (installer.fileManager != nullptr) {
        ErrorChain err;
        installer.initFileManagerFull(err, nullptr);
        if (err) return 1;
    }
    StdoutUI ui;
    const int32_t result = RunFiles(installer, &ui, args[0].c_str());
    std::printf("result=%d\n", result);
    return 0;
}

int stepsCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    PFileConsole log;
    log.SetFlags(0);
    ErrorChain err;
    if (!log.Open(args[0].c_str(), 0, err)) return 1;
    StdoutUI ui;
    LinuxInstaller& installer = probeInstaller();
    // The five steps share one log, so their order here is the order of the records; undo walks it
    // backwards, starting with the firewall and ending with the environment. No step's result
    // stops the next ones.
    const bool environmentFailed = updateEnvironment(installer, log, &ui);
    const int32_t ini = updateIniFiles(installer, log, &ui);
    const int32_t modified = modifyFiles(installer, log, &ui);
    const int32_t shortcuts = createShortcuts(installer, log, &ui);
    const int32_t firewall = updateFirewall(installer, log, &ui);
    (void)log.Close(err);
    std::printf("steps=%d %d %d %d %d\n", environmentFailed ? 1 : 0, ini, modified, shortcuts, firewall);
    return 0;
}

int undoCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    std::ifstream in(args[0], std::ios::binary);
    if (!in) return 1;
    std::vector<std::string> records;
    std::string line;
    // Trailing carriage returns are cut off, as they would otherwise become part of a record's
    // last field.
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty()) records.push_back(line);
    }
    LinuxInstaller& installer = probeInstaller();
    StdoutUI ui;
    int undone = 0;
    int failed = 0;
    // Last to first, so that when two records concern the same item the later change is reverted
    // before the earlier one.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const std::string& record = *it;
        const size_t tab = record.find('\t');
        if (tab == std::string::npos) continue;
        const std::string kind = record.substr(0, tab);
        const std::string rest = record.substr(tab + 1);
        bool done = true;
        if (kind == "FIREWALL") {
            // "FIREWALL<tab>APP<tab>name" leaves "APP<tab>name" in rest, and skipping 4 characters
            // passes on the name. Success is 0 here, while the other undo calls answer a bool. A
            // firewall record of another form counts as failed.
            if (rest.rfind("APP\t", 0) == 0) {
                done = installer.removeFirewallApplication(rest.c_str() + 4) == 0;
            } else {
                done = false;
            }
        } else if (kind == "SHORTCUT") {
            done = installer.removeShortcut(rest.c_str(), &ui);
        } else if (kind == "MODIFYFILE") {
            done = installer.undoFileModification(rest.c_str(), &ui);
        } else if (kind == "INI") {
            done = installer.undoIniFileChange(rest.c_str(), &ui);
        } else if (kind == "ENV") {
            done = installer.undoEnvironmentChange(rest.c_str());
        } else {
            // Records of other kinds count neither as undone nor as failed.
            continue;
        }
        if (done) ++undone;
        else ++failed;
    }
    // Saved once after the loop; a failed save adds one to failed, which can then exceed the
    // number of records.
    if (!installer.saveEnvironment()) ++failed;
    std::printf("undone=%d failed=%d\n", undone, failed);
    return 0;
}

}  // namespace

// A static registrar adds the entry before main runs. Its variable name contains the line number,
// so two registrations in this file cannot share a line.
ACTIONSPROBE_COMMAND("runfiles", "TAG (with --fileTree DIR)", runfilesCommand);
ACTIONSPROBE_COMMAND("steps", "LOG (with --fileTree DIR)", stepsCommand);
ACTIONSPROBE_COMMAND("undo", "LOG", undoCommand);
