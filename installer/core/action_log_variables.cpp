// The variable block of the action log: writing it, rewriting it after the
// PostInstall actions, and setting variables back from a parsed log.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "installer/core/action_log.h"
#include "installer/core/durable_replace.h"
#include "installer/core/installer_errors.h"
#include "installer/core/installer.h"

namespace {

// The variables of the block, in table order, exclusions left out.
std::vector<std::pair<std::string, std::string>> collectVariables(Installer& installer) {
    VariableManager::Table table;
    installer.variables.copyTable(table);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : table) {
        const VariableRecord& record = entry.value();
        std::string_view name = entry.keyView();
        // These are the names writeVariableRecord refuses. Dropping them here keeps the announced
        // count equal to the number of VAR lines.
        if (name.empty() || name.find_first_of("\t\r\n") != std::string_view::npos) continue;
        // Asked per name, so a Temporary flag counts whenever the defaults
        // that set it were loaded.
        const std::string nameText(name);
        if (!installer.isVariableExcluded(nameText.c_str(), kExcludeFromActionLog)) {
            out.emplace_back(nameText, record.value.str());
        }
    }
    return out;
}

}  // namespace

int32_t writeLogVariables(Installer& installer, PConsole& console) {
    auto variables = collectVariables(installer);
    writeVariableCount(console, static_cast<int32_t>(variables.size()));
    for (const auto& [name, value] : variables) (void)writeVariableRecord(console, name.c_str(), value.c_str());
    return 0;
}

// The block is replaced as a whole: a log with NUMVARS 2, two VAR lines and a DIR line becomes,
// with three current variables, NUMVARS 3, three VAR lines and the same DIR line. Until the final
// replacement everything is built in memory, so the earlier throws leave the file untouched.
void rewriteLogVariables(Installer& installer) {
    char logPath[kInstallerPathSize];
    if (installer.getInstallLogFile(logPath, sizeof logPath) != 0 || logPath[0] == '\0') {
        throw InstallerError("ERROR: Obtaining install actionlog filename");
    }
    FILE* log = std::fopen(logPath, "rbe");
    if (log == nullptr) throw InstallerError("ERROR: Opening action file (%s)", logPath);

    std::string content;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    auto readLine = [&]() { return (length = ::getline(&line, &capacity, log)) >= 0; };
    // Must run on each way out after the log is opened, including before a throw, since nothing
    // else releases the line buffer and the file.
    auto finish = [&]() {
        std::free(line);
        std::fclose(log);
    };
    bool found = false;
    while (readLine()) {
        // The old header is not copied to `content`, because a new one with the current count
        // takes its place.
        if (std::strncmp(line, "NUMVARS", 7) == 0) {
            found = true;
            break;
        }
        content.append(line, static_cast<size_t>(length));
    }
    bool resumed = false;
    if (found) {
        while (readLine()) {
            // The block ends at the first line that is not a VAR line, whatever number the header
            // announced. That line stays in `line`, still to be copied.
            if (std::strncmp(line, "VAR", 3) != 0) {
                resumed = true;
                break;
            }
        }
    }
    if (!resumed) {
        finish();
        throw InstallerError("ERROR: No variables in action file");
    }
    auto variables = collectVariables(installer);
    // CR LF is spelled out here because these lines do not pass through a console, while the
    // copied lines keep the line ends they were read with.
    content += "NUMVARS\t" + std::to_string(variables.size()) + "\r\n";
    for (const auto& [name, value] : variables) content += "VAR\t" + name + "\t" + encodeLogValue(value) + "\r\n";
    // The line that ended the block has to be added before the next readLine overwrites it.
    content.append(line, static_cast<size_t>(length));
    while (readLine()) content.append(line, static_cast<size_t>(length));
    // getline answers a read error and the end of the file alike. Without this check a log read
    // only in part would replace the complete one. The flag must be taken before finish closes the
    // file.
    bool readFailed = std::ferror(log) != 0;
    finish();
    if (readFailed) throw InstallerError("ERROR: Opening action file (%s)", logPath);

    ErrorChain err;
    if (!replaceFileKeepingAttributes(logPath, content, 0644, err)) {
        RefString text;
        errorToString(text, err);
        throw InstallerError("ERROR: Replacing action file (%s): %s", logPath, text.c_str());
    }
}

// Stops at the first malformed record. Variables set from the records before it keep their new
// values, and no recalculation is run for them.
void initValuesFromLogFile(ErrorChain& err, Installer& installer) {
    err.reset();
    if (!installer.actionLog.loaded) {
        makeError(err, "initValuesFromLogFile", -1,
                  "ERROR: Could not initialize values from log file, because the log is not parsed!");
        return;
    }
    VariableManager& variables = installer.variables;
    const bool debug = installer.getVerbosity() > 2;
    // Has to be switched on again on both ways out of the loop, or the installer's variables would
    // stay frozen after this call.
    variables.setRecalculationEnabled(false);
    if (debug) installer.logLine("-- Log reports %d variable entries", installer.actionLog.varRecords.count());
    for (const RefString& record : installer.actionLog.varRecords) {
        std::string_view text = record.view();
        std::string name;
        std::string value;
        // The prefix test comes first, so substr(3) is never asked of a shorter text.
        if (!text.starts_with("VAR") || !parseLogVariableLine(text.substr(3), name, value)) {
            variables.setRecalculationEnabled(true);
            makeError(err, "initValuesFromLogFile", -1,
                      "ERROR: Format error in variable format in log file (Read buff: %s)", record.c_str());
            return;
        }
        // A variable that refuses its value does not stop the loading; the result shows up only in
        // the verbose output.
        int32_t result = variables.setValue(name.c_str(), value.c_str());
        if (debug) {
            if (result != 0) {
                installer.logLine("- (operation result: %d) Variable \"%s\" set to value: %s", result, name.c_str(),
                        value.c_str());
            } else {
                installer.logLine("- Variable \"%s\" set to value: %s", name.c_str(), value.c_str());
            }
        }
    }
    variables.setRecalculationEnabled(true);
    if (debug) installer.logLine("-- Recalculating variables");
    variables.recalculateVariables(nullptr);
    if (debug) {
        installer.logLine("-- Variables after recalculation:");
        variables.dumpVariables();
    }
}

void initValuesFromLogWrapper(ErrorChain& err, Installer& installer) {
    err.reset();
    char product[1024];
    if (installer.getProductName(product, sizeof product) != 0) {
        makeError(err, "initValuesFromLogWrapper", -1, "ERROR: Obtaining app name");
        return;
    }
    char logPath[kInstallerPathSize];
    // Here 0 means failure, the reverse of getProductName above, where 0 means success.
    if (installer.getApplicationLogFile(product, logPath, sizeof logPath) == 0) {
        makeError(err, "initValuesFromLogWrapper", -1, "ERROR: Obtaining actionlog filename (%s)", product);
        return;
    }
    installer.parseInstallationLog(err, logPath);
    if (err) return;
    initValuesFromLogFile(err, installer);
    // Reached whether or not the values could be applied; `err` keeps the answer of
    // initValuesFromLogFile.
    installer.actionLog.clear();
}
