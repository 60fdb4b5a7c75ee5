// Firewall exceptions: the Firewall step and LinuxInstaller's firewall
// operations (the application firewall tool, where the system has one).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "installer/core/action_log.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/program_launch.h"
#include "installer/actions/run_actions.h"
#include "installer/actions/shortcuts.h"
#include "platform/firewall_tool.h"

namespace {

// macOS 10.7 as getOSVersion reports it.
constexpr uint32_t kFirewallToolVersion = 0x0A0700;

// Answers 0 when the tool ran without an error, 1 when the system has no firewall tool to
// configure, and 2 on a bad argument or a failed run. updateFirewall turns these codes into its
// log lines, so their meaning has to stay the same in both places.
int32_t runFirewallTool(LinuxInstaller& installer, PConsole* console, const char* option, const char* application) {
    // Checked before the system is looked at: an empty path answers 2, a failure, even where a
    // valid path would answer 1.
    if (application == nullptr || *application == '\0' || option == nullptr) return 2;
    if (getOSVersion() < kFirewallToolVersion) return 1;
    // Without the tool the system has no application firewall to configure.
    if (::access(kApplicationFirewallTool, X_OK) != 0) return 1;
    const RefString arguments[2] = {RefString(option), RefString(application)};
    ErrorChain err;
    // RUN_WAIT makes the call wait for the tool, because the outcome is read from `err` right
    // after it.
    installer.runProgram(err, kApplicationFirewallTool, arguments, 2, RUN_WAIT, nullptr, nullptr, 100, nullptr,
                         nullptr);
    if (err) {
        if (console != nullptr)
            console->Print("WARNING: Could not execute firewall tool or it failed adding the application (exitcode: %d)",
                           err.head()->code);
        return 2;
    }
    return 0;
}

// A missing or empty condition lets the rule through; otherwise every non-zero result of the
// evaluation does.
bool conditionPasses(Installer& installer, const char* condition) {
    if (condition == nullptr || *condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// Shows the line in the UI whatever the code is. Both the UI and the list of failed operations may
// be absent.
void reportLine(Installer& installer, InstallerUI* ui, int32_t code, const char* line) {
    if (ui != nullptr) ui->addLogLine(line, false);
    // Only a failed addition is a failure of the run. A system without the
    // firewall service (code 1) has nothing to configure: that line only
    // informs, and listed among the failures it would pass for the cause of
    // a run that failed for another reason.
    if (code == 2 && installer.getFailedOperations() != nullptr) installer.getFailedOperations()->add(line);
}

constexpr const char* kServiceOff = "Firewall: Service is NOT switched on and no exceptions can be added!";

}  // namespace

// The second argument, the rule's name, is ignored: the tool is given nothing but the option and
// the path. removeFirewallApplication therefore needs the same path, which is why updateFirewall
// records the expanded one.
int32_t LinuxInstaller::addFirewallApplication(const char* applicationPath, const char*) {
    return runFirewallTool(*this, logConsole, "--add", applicationPath);
}

int32_t LinuxInstaller::removeFirewallApplication(const char* applicationPath) {
    return runFirewallTool(*this, logConsole, "--remove", applicationPath);
}

// Port exceptions do not exist here, so the answer is 2 whatever the record holds. In
// updateFirewall that makes a Port rule whose condition passes a failure of the whole step.
int32_t LinuxInstaller::addFirewallPort(const FirewallPortRecord&) {
    if (logConsole != nullptr)
        logConsole->Print("WARNING: Attempting to add firewall to system that doesn't support port exceptions!");
    return 2;
}

int32_t LinuxInstaller::removeFirewallPort(const FirewallPortRecord&) { return 2; }

// Walks the children of the Firewall element in the order they were listed. A rule that fails does
// not stop the later ones; it only turns the result into -1, which the installing run counts as an
// error of this step. A description without the element answers 0.
int32_t updateFirewall(Installer& installer, PConsole& console, InstallerUI* ui) {
    const PXML& xml = installer.description;
    const int32_t element = xml.FindNextTag("Firewall");
    if (element < 0) return 0;
    int32_t result = 0;
    std::vector<int32_t> children;
    xml.GetChildren(element, children);
    for (int32_t child : children) {
        const char* rule = xml.GetText(child);
        const char* tag = xml.GetName(child);
        // The child's text is the rule's name, so a child without text is skipped silently, as is
        // one whose condition does not pass.
        if (rule == nullptr || tag == nullptr || !conditionPasses(installer, xml.GetAttribute(child, "Condition")))
            continue;
        if (std::strcmp(tag, "Application") == 0) {
            const char* target = xml.GetAttribute(child, "Target");
            if (target == nullptr) continue;
            // The variables are expanded first and the path is cleaned afterwards, in place, so
            // that what a variable's value brings into the path is cleaned too.
            std::vector<char> application(kInstallerPathSize, '\0');
            installer.variables.expandVariables(target, application.data(), kInstallerPathSize, false);
            cleanPath(application.data());
            const int32_t code = installer.addFirewallApplication(application.data(), rule);
            char line[kInstallerPathSize];
            // The record is written only after a successful addition. The undo thus never removes
            // an exception that this run did not add.
            if (code == 0) {
                (void)writeFirewallAppRecord(console, application.data());
                std::snprintf(line, sizeof line, "Firewall: %s exception for application: %s", "Added",
                              application.data());
            } else if (code == 1) {
                std::snprintf(line, sizeof line, "%s", kServiceOff);
            } else {
                std::snprintf(line, sizeof line, "Firewall: %s exception for application: %s", "FAILED to add",
                              application.data());
                // Nothing sets the result back to 0, so one failure is still reported when later
                // rules succeed. Code 1 leaves it alone.
                result = -1;
                runActionLog(installer, "ERROR: Adding firewall app: %s (%s)", application.data(), rule);
            }
            reportLine(installer, ui, code, line);
        } else if (std::strcmp(tag, "Port") == 0) {
            const char* portText = xml.GetAttribute(child, "Port");
            if (portText == nullptr) continue;
            FirewallPortRecord record;
            // Reads the leading decimal digits: "8080" gives 8080, and a text without any gives 0.
            record.port = std::strtol(portText, nullptr, 10);
            // A rule name longer than the field is cut in this record; the action log below
            // receives the full text.
            std::snprintf(record.ruleName, sizeof record.ruleName, "%s", rule);
            const char* protocol = xml.GetAttribute(child, "Protocol");
            std::string protocolText = protocol != nullptr ? protocol : "TCP;UDP";
            // Without the attribute both protocols apply: 3 is 1 (TCP) plus 2 (UDP). The text
            // "TCP;UDP" chosen above says the same for the log record, so the two must be changed
            // together.
            if (protocol == nullptr) {
                record.protocols = 3;
            } else {
                size_t start = 0;
                // With "TCP;UDP" (length 7) the first pass takes 0 to 3, "TCP", the second 4 to 7,
                // "UDP"; then start is 8 and the loop ends. Since start may equal the length, an
                // empty text or a trailing ';' yields one empty item, which is logged as
                // unrecognized. The comparison is exact, so "tcp" is unrecognized too; such an
                // item sets no bit but does not stop the rule.
                while (start <= protocolText.size()) {
                    size_t end = protocolText.find(';', start);
                    if (end == std::string::npos) end = protocolText.size();
                    const std::string item = protocolText.substr(start, end - start);
                    if (item == "TCP") record.protocols |= 1;
                    else if (item == "UDP") record.protocols |= 2;
                    else runActionLog(installer, "WARNING: (Firewall): Unrecognized attribute token for protocol specification");
                    start = end + 1;
                }
            }
            const int32_t code = installer.addFirewallPort(record);
            char line[512];
            // The record keeps the protocols as text, just as the description gave them, not as
            // the bit mask.
            if (code == 0) {
                (void)writeFirewallPortRecord(console, record.port, protocolText.c_str(), rule);
                std::snprintf(line, sizeof line, "Firewall: %s port %ld", "Added", static_cast<long>(record.port));
            } else if (code == 1) {
                std::snprintf(line, sizeof line, "%s", kServiceOff);
            } else {
                std::snprintf(line, sizeof line, "Firewall: %s port %ld", "FAILED to add", static_cast<long>(record.port));
                result = -1;
                runActionLog(installer, "ERROR: Adding firewall port: %ld (%s)", static_cast<long>(record.port), rule);
            }
            reportLine(installer, ui, code, line);
        }
    }
    if (ui != nullptr) ui->addLogLine(nullptr, true);
    return result;
}
