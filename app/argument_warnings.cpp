/*
 * Finds command-line options, variable overrides and answers-file entries that have no effect, and
 * words them as warnings. The find functions collect names and print nothing; the warn functions
 * take such a list and show it, so a caller runs a finder first and passes its result on. What
 * counts as known is read afresh from the installer's parsed description on each call, so that
 * description has to be loaded before its names can count. Option names compare without regard to
 * case, while a variable is looked up in the description by its exact spelling. No state is kept
 * between calls.
 */
#include "app/argument_warnings.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "installer/core/installer_ui.h"
#include "installer/core/control_variables.h"
#include "installer/core/installer.h"

namespace {

// The installer's own options (the option table and initDebug's two).
constexpr const char* kOwnOptions[] = {
    "bin",
    "fileTree",
    "configFile",
    "uninstallApp",
    "log",
    "uninstall",
    "unpackInstall",
    "unpackFilter",
    "gui",
    "auto",
    "quiet",
    "child",
    "childEnvironment",
    "testRun",
    "help",
    "h",
    "binaryOffset",
    "backup",
    "ignoreErrors",
    "credits",
    "version",
    "v",
    "listComponents",
    "skipComponents",
    "debug",
    "debugDir",
};

constexpr char kVariablePrefix[] = "VARIABLE_";
// sizeof counts the terminating null as well, so one is taken off: the prefix is 9 characters
// long.
constexpr size_t kVariablePrefixLength = sizeof kVariablePrefix - 1;

// The name must be longer than the prefix, so a bare "VARIABLE_" is treated as an ordinary option.
// Cutting the prefix off a name accepted here therefore leaves at least one character.
bool isVariableOverride(const RefString& name) {
    return name.length() > static_cast<int32_t>(kVariablePrefixLength) &&
           strncasecmp(name.c_str(), kVariablePrefix, kVariablePrefixLength) == 0;
}

// A null on either side is no match, so the result of looking up an absent attribute can be passed
// straight in.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

void addName(std::vector<std::string>& names, const char* name) {
    // Absent and empty attributes are dropped here, which spares the callers a test before each
    // call.
    if (name != nullptr && name[0] != '\0') names.emplace_back(name);
}

// The option names the description itself reads.
std::vector<std::string> descriptionOptions(const Installer& installer) {
    std::vector<std::string> names;
    const PXML& description = installer.description;
    if (description.GetTagCount() == 0) return names;
    std::vector<int32_t> children;
    const int32_t overrides = description.FindPath("ZyndoGroupInstallation/CommandLineOverrides");
    if (overrides >= 0) {
        description.GetChildren(overrides, children);
        for (const int32_t child : children) {
            if (sameName(description.GetName(child), "Argument")) {
                addName(names, description.GetAttribute(child, "Name"));
                addName(names, description.GetAttribute(child, "ShortName"));
            } else if (std::strcmp(description.GetName(child), "Filter") == 0) {
                // Passing the previous index back in continues the search after it; a negative
                // index ends the walk.
                for (int32_t arg = description.FindNextChild(child, "Arg"); arg >= 0;
                     arg = description.FindNextChild(child, "Arg", arg)) {
                    addName(names, description.GetText(arg));
                }
            }
        }
    }
    std::vector<int32_t> sections;
    description.FindPath("ZyndoGroupInstallation/DefValues", -1, &sections);
    for (const int32_t section : sections) {
        children.clear();
        description.GetChildren(section, children);
        for (const int32_t value : children) {
            if (!sameName(description.GetAttribute(value, "DataType"), "cmdlinearg")) continue;
            const char* option = description.GetAttribute(value, "ArgName");
            // ArgName replaces Name: with Name "DIR" and ArgName "target" the option is "target",
            // and without ArgName it is "DIR". An ArgName that is present but empty does not fall
            // back to Name; addName then drops it.
            addName(names, option != nullptr ? option : description.GetAttribute(value, "Name"));
            addName(names, description.GetAttribute(value, "ArgAlias"));
        }
    }
    return names;
}

// A DefValues entry of that name (Password fields' variables, declared
// there, are kept out of the log and the answers file too).
bool declaredValue(const Installer& installer, const std::string& variable) {
    const PXML& description = installer.description;
    std::vector<int32_t> sections;
    description.FindPath("ZyndoGroupInstallation/DefValues", -1, &sections);
    std::vector<int32_t> children;
    for (const int32_t section : sections) {
        children.clear();
        description.GetChildren(section, children);
        for (const int32_t value : children) {
            const char* name = description.GetAttribute(value, "Name");
            // The comparison is exact, so an entry "Dir" does not declare "DIR".
            if (name != nullptr && variable == name) return true;
        }
    }
    return false;
}

// Whether the description names `variable` anywhere: as an element's whole
// text (a field's variable, a control variable), an attribute's whole value
// (a trigger's or a run action's variable) or a reference "[NAME]". The
// files' elements are read through their records, which stand for them.
bool namedInDescription(const Installer& installer, const std::string& variable) {
    // For the variable DIR, the texts "DIR" and "[DIR]/bin" count as naming it, but "DIR/bin" does
    // not: without brackets the whole text has to match.
    const std::string reference = "[" + variable + "]";
    auto names = [&](const char* text) {
        return text != nullptr && (variable == text || std::strstr(text, reference.c_str()) != nullptr);
    };
    const PXML& description = installer.description;
    // Tags are visited by index rather than by walking the tree, so the depth of an element makes
    // no difference. This reads the whole description for one name.
    for (int32_t tag = 0; tag < description.GetTagCount(); ++tag) {
        if (names(description.GetText(tag))) return true;
        for (const PXMLAttribute& attribute : description.GetAttributes(tag))
            if (names(attribute.value)) return true;
    }
    for (const FileRecord file : installer.files) {
        if (names(file.dest) || names(file.alias) || names(file.fileName) || names(file.condition)) return true;
    }
    return false;
}

// Also serves to spot repeats in a result list: a second spelling that differs just in case counts
// as already listed, and the first one is kept.
bool listed(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& known : names) {
        if (strcasecmp(known.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

void warn(InstallerUI* ui, const std::string& line) {
    if (ui != nullptr && !ui->isGUI()) {
        ui->showMessage(line.c_str(), nullptr, kMessageWarning, kMessageNoDefaultTitle);
    } else {
        // The line goes in as an argument to "%s", not as the format, because it contains names
        // the user typed and a percent sign in them must print as it is.
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace

std::vector<std::string> findUnreadOptions(const CommandLine& commandLine, const Installer* installer) {
    std::vector<std::string> known(std::begin(kOwnOptions), std::end(kOwnOptions));
    if (installer != nullptr) {
        for (std::string& name : descriptionOptions(*installer)) known.push_back(std::move(name));
    }
    std::vector<std::string> unread;
    for (int32_t index = 0; index < commandLine.count(); ++index) {
        const RefString& name = commandLine.at(index)->getName();
        // Overrides are left to findUndeclaredVariableOverrides. macOS can add an argument
        // beginning with -psn_ when it launches an application, so the user did not type it and is
        // not warned about it.
        if (name.empty() || isVariableOverride(name) || std::strncmp(name.c_str(), "psn_", 4) == 0) continue;
        const std::string text(name.view());
        if (listed(known, text) || listed(unread, text)) continue;
        unread.push_back(text);
    }
    return unread;
}

std::vector<std::string> findUndeclaredVariableOverrides(const CommandLine& commandLine, const Installer& installer) {
    std::vector<std::string> undeclared;
    for (int32_t index = 0; index < commandLine.count(); ++index) {
        const RefString& name = commandLine.at(index)->getName();
        if (!isVariableOverride(name)) continue;
        // "VARIABLE_DIR" gives "DIR". The prefix matches in either case, but the rest keeps its
        // case as written.
        const std::string variable(name.c_str() + kVariablePrefixLength);
        bool seen = false;
        // Repeats are compared exactly here, unlike options: DIR and dir are two different
        // variables and both can be listed.
        for (const std::string& earlier : undeclared) seen = seen || earlier == variable;
        if (seen || declaredValue(installer, variable)) continue;
        // The core sets an override of an undeclared name as a new variable
        // that neither the action log nor the answers file keeps.
        for (const ExcludedVariable& entry : installer.excludedVariables) {
            const int32_t both = kExcludeFromActionLog | kExcludeFromAnswersFile;
            // Both flags must be set; an entry with just one of them is no sign of an undeclared
            // override. The break keeps a second matching entry from adding the name again.
            if ((entry.flags & both) == both && std::strcmp(entry.name.c_str(), variable.c_str()) == 0) {
                undeclared.push_back(variable);
                break;
            }
        }
    }
    return undeclared;
}

std::vector<std::string> findUnknownAnswers(Installer& installer) {
    std::vector<std::string> unknown;
    char path[kInstallerPathSize] = {};
    if (!installer.getConfigFile(path, sizeof path) || path[0] == '\0') return unknown;
    // With no description to compare against, every name would look unknown, so nothing is
    // reported.
    if (installer.description.GetTagCount() == 0) return unknown;
    PXML answers;
    ErrorChain err;
    if (!answers.ParseFileStrict(path, kXmlStrictAll, err)) return unknown;
    const int32_t values = answers.FindNextTag("DefValues");
    if (values < 0) return unknown;
    std::vector<int32_t> children;
    answers.GetChildren(values, children);
    for (const int32_t child : children) {
        if (strcasecmp(answers.GetName(child), "Value") != 0) continue;
        const char* name = answers.GetAttribute(child, "Name");
        if (name == nullptr || name[0] == '\0' || name[0] == '$') continue;  // "$NAME": the environment
        const std::string variable(name);
        if (listed(unknown, variable) || declaredValue(installer, variable)) continue;
        bool control = false;
        // The loop stops at the first role whose variable has this name; a role without a name is
        // passed over.
        for (int32_t role = 0; role < kControlVariableRoleCount && !control; ++role) {
            const char* controlName = installer.getControlVariableName(role);
            control = controlName != nullptr && variable == controlName;
        }
        // The scan of the whole description comes last because it is the costliest test; names
        // settled by the earlier ones do not reach it.
        if (control || namedInDescription(installer, variable)) continue;
        unknown.push_back(variable);
    }
    return unknown;
}

void warnUnknownAnswers(InstallerUI* ui, const std::string& answersFile, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        warn(ui, "WARNING: The answers file " + answersFile + " sets " + name +
                     ", which the installation does not know (a mistyped name?); the value is not used.");
    }
}

void warnUnreadOptions(InstallerUI* ui, const std::vector<std::string>& options) {
    for (const std::string& name : options) {
        warn(ui, "WARNING: The option -" + name + " is not one the installer knows; it is ignored (see -help).");
    }
}

void warnUndeclaredVariables(InstallerUI* ui, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // The list holds bare variable names, so the prefix is put back to show the user the
        // option form.
        warn(ui, "WARNING: -VARIABLE_" + name + ": the installation declares no variable " + name +
                     "; the value is not used.");
    }
}

// For "-dir /opt extra", -dir waits for a value, /opt fills it, and "extra" is returned. For
// "-dir=/opt extra" the value is already there, so "extra" is again the stray word.
std::string findStrayWord(int argc, char** argv) {
    // As the parser reads: a word without a leading '-' is the value of the
    // option before it only while that option still waits for a value.
    bool open = false;
    for (int i = 1; i < argc; ++i) {
        const char* text = argv[i] != nullptr ? argv[i] : "";
        // An empty word changes nothing: an option waiting for its value goes on waiting.
        if (text[0] == '\0') continue;
        if (text[0] == '-') {
            // "-dir" and "-dir=" both leave the option waiting; "-dir=/opt" does not.
            open = std::strchr(text, '=') == nullptr || std::strchr(text, '=')[1] == '\0';
            continue;
        }
        if (!open) return text;
        // A lone "=" keeps the option waiting, so "-dir = /opt" passes as three separate words.
        open = text[0] == '=' && text[1] == '\0';
    }
    return "";
}
