// Default values: the description's "DefValues", the answers file, the
// VARIABLE_ command-line arguments and the undeclared control variables.
#include <strings.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installer/core/installer_ui.h"
#include "installer/core/process_check.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/core/action_log.h"
#include "installer/core/app_xml_cache.h"
#include "installer/core/installer.h"
#include "installer/core/property_list.h"

namespace {

// The value types of "DataType", in the order their handlers run. A data
// type matches every name it begins with (ignoring case), so "registry_match"
// gets the treatment of "registry" too.
enum DataType : int32_t {
    kTypeRegistry,
    // "registry_match" also begins with "registry", so both handlers run for it and two warnings
    // are logged. None of the other names is a prefix of another.
    kTypeRegistryMatch,
    kTypeInstallVar,
    kTypeInstallApp,
    kTypeValue,
    kTypeExpandVar,
    kTypeCheckProc,
    kTypeCmdLineArg,
    kTypeCheckFile,
    kTypeEnvVar,
    kTypeInstallXmlData,
    kTypeCompareVersion,
    kTypeInfoPlist,
    kTypeCount,
};

// Indexed by DataType, so the names must stay in the order of the enumerators. A new type needs
// its entry at the same position in both.
constexpr const char* kTypeNames[kTypeCount] = {
    "registry", "registry_match", "installvar",       "install_app",     "value",     "expandvar", "checkproc",
    "cmdlinearg", "checkfile",    "envvar",           "install_xml_data", "compare_version", "info_plist",
};

// Compares only as many characters as the type name has, which gives the prefix rule above:
// "valueX" counts as "value", while "val" does not. A null data type matches nothing.
bool typeMatches(const char* dataType, int32_t type) {
    const char* name = kTypeNames[type];
    return dataType != nullptr && strncasecmp(dataType, name, std::strlen(name)) == 0;
}

// A name that would write the process environment: "$NAME", also inside an
// embedded store ("alias/$NAME").
bool isEnvironmentName(const char* name) {
    // The second test finds "/$" at any depth, so "a/b/$HOME" counts, while "a$b" does not. A null
    // name is not an environment name, so callers may pass a missing attribute.
    return name != nullptr && (name[0] == '$' || std::strstr(name, "/$") != nullptr);
}

// Looks at the text and evaluates nothing: "0" and "01" both give true, and a condition that
// merely works out to 0 gives false. Null gives false.
bool startsWithZero(const char* text) { return text != nullptr && text[0] == '0'; }

// The trigger types a "DefValues" section may hold.
bool defValuesTriggerType(const char* text, int32_t& type) {
    struct Entry {
        const char* keyword;
        int32_t type;
    };
    static constexpr Entry kTypes[] = {
        {"VarChange", kTriggerVarChange},           {"RunActions", kTriggerRunActions},
        {"VarReset", kTriggerVarReset},             {"DebugExpression", kTriggerDebugExpression},
        {"ReadRegistry", kTriggerReadRegistry},
    };
    // A trigger without a Type attribute is a VarChange trigger. An unknown keyword returns false
    // and leaves the caller's type as it was.
    if (text == nullptr) {
        type = kTriggerVarChange;
        return true;
    }
    for (const Entry& entry : kTypes) {
        // Unlike the data types, a trigger keyword must match as a whole; only its case is
        // ignored.
        if (strcasecmp(text, entry.keyword) == 0) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// Reads the environment variable `name` (unset and empty count as missing).
RefString environmentValue(const char* name) {
    if (name == nullptr || name[0] == '\0') return RefString();
    // The pointer from getenv refers to the process environment, which another thread could
    // change. The returned RefString is built before the lock is released.
    std::lock_guard<std::mutex> lock(processEnvironmentMutex());
    const char* value = std::getenv(name);
    return value != nullptr ? RefString(value) : RefString();
}

}  // namespace

// Applies the sources in rising order of precedence: the description, the answers file, then the
// VARIABLE_ arguments. Undeclared control variables come last, so that a declaration from any
// earlier source counts. The result reports the first two steps only, and the last two run even
// after a failure.
int32_t Installer::loadDefaultValues(InstallerUI* ui) {
    int32_t result = loadDefValues(description, ui);

    // A description without a "DefValues" tag has already given -1 here, and the answers file is
    // then not looked at.
    if (!isUninstallMode() && result == 0) {
        char path[kInstallerPathSize] = {};
        // The path and the return value are used separately: a non-empty path is enough to try the
        // file, but a file that does not parse is an error only if getConfigFile also returned
        // true. Otherwise the description's defaults stand and the result stays 0.
        const bool answered = getConfigFile(path, sizeof path);
        if (path[0] != '\0') {
            PXML answers;
            ErrorChain err;
            if (answers.ParseFileStrict(path, kXmlStrictAll, err)) {
                // This replaces the description's result, so an answers file that parses but has
                // no "DefValues" tag makes the whole load return -1.
                result = loadDefValues(answers, ui, true);
                // The answers were written while the store was frozen: the
                // Recalculate variables would otherwise keep the values
                // computed from the description's defaults (a documentation
                // folder under the old installation folder).
                variables.recalculateVariables(nullptr);
            } else if (answered) {
                RefString chain;
                errorToString(chain, err);
                char message[2048];
                std::snprintf(message, sizeof message,
                              "Error loading configuration file \"%s\" (%s). Installation can not continue.", path,
                              chain.empty() ? "unknown" : chain.c_str());
                if (ui != nullptr) {
                    ui->showMessage(message, "Configuration Error", kMessageError, 0);
                } else {
                    logLine("ERROR: %s", message);
                }
                // A parser error of code 0 must still read as a failure.
                result = getErrorCode(err);
                if (result == 0) result = -1;
            }
        }
    }

    // Must follow both loads, since each of them resets variables to their declared defaults in
    // its first pass and would wipe out values set from the command line.
    applyCommandLineOverrides();
    // The dump comes before the loop below, so control variables that are declared there with "0"
    // do not appear in it.
    if (logConsole != nullptr && verbosity > 1) variables.dumpVariables();

    for (int32_t role = 0; role < kControlVariableRoleCount; ++role) {
        const char* name = controlVariableNames[role];
        if (name[0] == '\0') continue;
        // A null buffer of size 0 turns getValue into a plain test for existence. A variable that
        // exists keeps its value, even an empty one.
        if (variables.getValue(name, nullptr, 0) != VariableLookupResult::NotFound) continue;
        logLine("WARNING: Control variable [%s] was not explicitly declared -> It will be declared with default value "
                "'0'",
                name);
        variables.declareVariable(name, "0");
    }
    return result;
}

// Goes over the children of "DefValues" twice: first to declare raw defaults, then to compute
// values and collect triggers, which run at the end. Returns -1 only if the tag is absent; entries
// that are rejected with a warning still give 0. With fromAnswersFile set, entries and triggers
// that name an environment variable are refused.
int32_t Installer::loadDefValues(const PXML& document, InstallerUI* ui, bool fromAnswersFile) {
    // Recalculation stays off while the variables are only partly loaded. Each way out of this
    // method has to switch it on again, as the early return below does.
    variables.setRecalculationEnabled(false);
    const int32_t defValues = document.FindNextTag("DefValues");
    if (defValues < 0) {
        variables.setRecalculationEnabled(true);
        return -1;
    }
    std::vector<int32_t> children;
    document.GetChildren(defValues, children);

    // Pass 1: every variable that will not keep an old value starts with an
    // empty value, no flags and its raw default, so that the values of pass 2
    // may refer to variables declared further down.
    for (const int32_t child : children) {
        if (strcasecmp(document.GetName(child), "Value") != 0) continue;
        const char* name = document.GetAttribute(child, "Name");
        // Skipped without a message because pass 2 logs the warning. The check is needed here as
        // well, since setVariable below would otherwise already have touched the name.
        if (fromAnswersFile && isEnvironmentName(name)) continue;
        const char* useOld = document.GetAttribute(child, "UseOld");
        // An entry whose UseOld holds is left untouched, so pass 2 can still read its old value.
        // Pass 2 asks for more: the variable must also be found as FoundOwn before the old value
        // is kept.
        if (useOld != nullptr && variables.evaluateCondition(useOld) != 0) continue;
        const char* condition = document.GetAttribute(child, "Condition");
        // Conditions are evaluated in both passes and may differ between them: here they see raw
        // defaults of the entries above, in pass 2 the computed values. This pass also honours the
        // condition when unpackOnly is set, which pass 2 does not.
        if (condition != nullptr && variables.evaluateCondition(condition) == 0) continue;
        const char* dataType = document.GetAttribute(child, "DataType");
        const char* text = document.GetText(child);
        const char* declared = text;
        // An entry without DataType is still declared here with its text, although pass 2 rejects
        // it with a warning and computes no value for it.
        if (dataType == nullptr) {
            declared = text;
        } else if (typeMatches(dataType, kTypeRegistry)) {
            // The prefix rule makes this cover "registry_match" too. Neither type gets a value on
            // this system, so nothing is declared for them here.
            continue;
        } else if (typeMatches(dataType, kTypeCheckProc)) {
            // The text of a "checkproc" entry is what isProcessRunning is asked about, not a
            // value, so the declared default is the answer for a process that is not running.
            declared = "0";
        } else if (typeMatches(dataType, kTypeCheckFile)) {
            // The text is a path to look for, so it cannot serve as the default. The choice
            // between Default and "0" is the same one that pass 2 makes when the file is absent.
            const char* fallback = document.GetAttribute(child, "Default");
            declared = fallback != nullptr ? fallback : "0";
        } else if (typeMatches(dataType, kTypeValue) && declared == nullptr) {
            // An empty "value" entry declares an empty variable.
            declared = "";
        }
        if (name != nullptr && declared != nullptr) variables.setVariable(name, "", "", 0, declared);
    }

    // Pass 2: values and triggers.
    DynArray<TriggerDescription> triggers{10};
    for (int32_t position = 0; position < static_cast<int32_t>(children.size()); ++position) {
        const int32_t child = children[position];
        const char* tag = document.GetName(child);
        if (strcasecmp(tag, "Trigger") == 0) {
            int32_t type = kTriggerVarChange;
            const char* typeText = document.GetAttribute(child, "Type");
            // The type text cannot be null inside this branch, because a missing type is accepted
            // as VarChange.
            if (!defValuesTriggerType(typeText, type)) {
                logLine("WARNING: Unrecognized trigger type in DefValues: %s", typeText);
                continue;
            }
            const char* variable = document.GetAttribute(child, "Variable");
            const char* value = document.GetAttribute(child, "Value");
            const char* condition = document.GetAttribute(child, "Condition");
            const char* text = document.GetText(child);
            // VarReset needs no Value, RunActions and DebugExpression need no Variable, and
            // ReadRegistry needs a text besides both attributes. For example, a trigger with
            // Variable "A" and neither Type nor Value is taken as VarChange and rejected for its
            // missing Value.
            const bool accepted = (type == kTriggerVarReset || value != nullptr) &&
                                  (variable != nullptr || type == kTriggerRunActions ||
                                   type == kTriggerDebugExpression) &&
                                  (type != kTriggerReadRegistry || (text != nullptr && text[0] != '\0'));
            if (!accepted) {
                logLine("ERROR: Insufficient trigger attributes in DefValues!");
                continue;
            }
            if (fromAnswersFile && isEnvironmentName(variable)) {
                logLine("WARNING: The answers file may not set the environment variable %s; its trigger is ignored",
                        variable);
                continue;
            }
            TriggerDescription trigger;
            // The comparison is strict because the terminator needs a byte: a slot of 8 bytes
            // takes at most 7 characters. A missing attribute fits.
            auto fits = [](const char* text, size_t size) { return text == nullptr || std::strlen(text) < size; };
            if (!fits(variable, sizeof trigger.variable) || !fits(value, sizeof trigger.value) ||
                !fits(condition, sizeof trigger.condition)) {
                // A cut value or condition would be a different rule.
                logLine("WARNING: A trigger in <DefValues> has a variable, value or condition too long for it and is "
                        "ignored");
                continue;
            }
            // All bits of the low byte are set, matching the 0xff with which the collected
            // triggers are evaluated at the end.
            trigger.evaluateOn = 0xff;
            trigger.type = type;
            copyTextSlot(trigger.variable, variable);
            copyTextSlot(trigger.value, value);
            copyTextSlot(trigger.condition, condition);
            if (text != nullptr) trigger.text = RefString(text);
            trigger.updateList = 0;
            triggers.append(trigger);
            continue;
        }
        if (strcasecmp(tag, "Value") != 0) {
            logLine("WARNING: Unrecognized tag type \"%s\" in <DefValues> tag!", tag);
            continue;
        }

        const char* name = document.GetAttribute(child, "Name");
        const char* dataType = document.GetAttribute(child, "DataType");
        if (dataType == nullptr || name == nullptr) {
            // The index in the warning starts at 0 and counts all children of the section,
            // triggers included, so it is not the number of the "Value" element.
            std::string known = name != nullptr ? std::string(" with name: ") + name : std::string();
            logLine("WARNING: A variable in <DefValues> is missing %s%s%s attribute! (Value index: %d%s)",
                    dataType == nullptr ? "\"Type\"" : "", dataType == nullptr && name == nullptr ? " and " : "",
                    name == nullptr ? "\"Name\"" : "", position, known.c_str());
            continue;
        }
        if (fromAnswersFile && isEnvironmentName(name)) {
            // The answers file may come from a URL; an environment variable
            // set here would reach the elevated installer and every program
            // it starts.
            logLine("WARNING: The answers file may not set the environment variable %s; the entry is ignored", name);
            continue;
        }
        const char* condition = document.GetAttribute(child, "Condition");
        // With unpackOnly set the condition is ignored, so that entries whose condition fails
        // still get a variable, at the latest from the fallback after the handlers.
        if (!unpackOnly && condition != nullptr && variables.evaluateCondition(condition) == 0) continue;

        int32_t flags = static_cast<int32_t>(
            matchTokenMask(document.GetAttribute(child, "Flags"), "recalculate;verbatim;temporary", ';') & 0x7);
        const char* recalculate = document.GetAttribute(child, "Recalculate");
        if (recalculate != nullptr && recalculate[0] != '\0' && variables.evaluateCondition(recalculate) != 0) {
            // This serves the handlers that pass flags on unchanged, such as "expandvar". The
            // "value" handler replaces the bit with one of its own.
            flags |= VariableFlags::Recalculate;
        }

        // Read before any handler runs. For an entry that pass 1 reset this is empty; for one it
        // skipped because of UseOld it is the old value, cut to 1023 characters.
        char previous[1024] = {};
        const VariableLookupResult lookup = variables.getValue(name, previous, sizeof previous);
        const char* useOld = document.GetAttribute(child, "UseOld");
        const bool keepOld =
            useOld != nullptr && lookup == VariableLookupResult::FoundOwn && variables.evaluateCondition(useOld) != 0;
        // Handlers consult apply before writing a plain default. Those whose answer depends on the
        // present state of the machine, such as "checkproc", "checkfile" and "envvar", write their
        // result regardless, so UseOld does not preserve a value for them.
        bool apply = !keepOld;
        const char* fallback = document.GetAttribute(child, "Default");
        const char* text = document.GetText(child);

        // The loop does not stop at the first match, which lets "registry_match" reach both of its
        // handlers. A data type that matches nothing passes through without a message and keeps
        // what pass 1 declared.
        for (int32_t type = 0; type < kTypeCount; ++type) {
            if (!typeMatches(dataType, type)) continue;
            switch (type) {
                case kTypeRegistry:
                    logLine("WARNING: Registry value type used on non Windows system (Variable: [%s])", name);
                    break;
                case kTypeRegistryMatch:
                    logLine("WARNING: Registry matching is not supported by this installer version (Variable: [%s])",
                            name);
                    break;
                case kTypeInstallVar: {
                    const char* application = document.GetAttribute(child, "AppName");
                    if (application == nullptr || text == nullptr) break;
                    char logPath[kInstallerPathSize] = {};
                    char value[1024] = {};
                    bool found = false;
                    // A return of 0 means there is no log to read, and only a return of exactly 1
                    // from readVariableFromLog counts as found. In the other cases Default is
                    // used; without one the variable stays as pass 1 left it.
                    if (getApplicationLogFile(application, logPath, sizeof logPath) != 0) {
                        found = readVariableFromLog(logPath, text, value, sizeof value) == 1;
                    }
                    const char* chosen = found ? value : fallback;
                    if (chosen != nullptr) {
                        // The chosen value also becomes the declared default, even when an old
                        // value is kept and the line below is skipped.
                        variables.declareVariable(name, chosen);
                        if (apply) variables.setValue(name, chosen);
                    }
                    break;
                }
                case kTypeInstallApp: {
                    if (text == nullptr) break;
                    const char* otherwise = "0";
                    if (fallback != nullptr) {
                        variables.declareVariable(name, fallback);
                        otherwise = fallback;
                    }
                    variables.setValue(name, isApplicationInstalled(text, 0) != 0 ? "1" : otherwise);
                    break;
                }
                case kTypeValue: {
                    const char* expression = text != nullptr ? text : "";
                    // Lets a new default win over a kept old value. If the condition holds, the
                    // old default was "8080" and the entry now says "9090", apply becomes true
                    // despite UseOld. The raw text is compared, before references are expanded. If
                    // no old default is found, apply does not change.
                    const char* changedDefault = document.GetAttribute(child, "ChangedDefault");
                    if (changedDefault != nullptr && changedDefault[0] != '\0' &&
                        variables.evaluateCondition(changedDefault) != 0) {
                        RefString old;
                        ErrorChain ignored;
                        getOldDefaultFromXml(ignored, *this, name, old);
                        if (!old.empty() && std::strcmp(old.c_str(), expression) != 0) apply = true;
                    }
                    char expanded[kDollarValueBufferSize] = {};
                    // On failure nothing is written and the variable keeps its state from pass 1.
                    if (!variables.expandDollarReferences(expression, expanded, sizeof expanded)) break;
                    int32_t recalculateBit = 0;
                    if (recalculate != nullptr && !startsWithZero(recalculate)) {
                        recalculateBit = 1;
                        if (useOld != nullptr && lookup == VariableLookupResult::FoundOwn && !startsWithZero(useOld)) {
                            // A kept old value stays recalculated only while
                            // it is what the expression gives.
                            char cleanExpanded[1024] = {};
                            // Both values are cleaned in copies made only for the comparison, so
                            // the value stored below is the uncleaned one. The copies are cut to
                            // 1023 characters, the length to which previous was read. If the
                            // expression gives "/opt/app" and the old value is "/srv/app", the bit
                            // becomes 0 and the old value is not marked for recalculation.
                            char cleanPrevious[1024] = {};
                            std::snprintf(cleanExpanded, sizeof cleanExpanded, "%s", expanded);
                            std::snprintf(cleanPrevious, sizeof cleanPrevious, "%s", previous);
                            cleanPath(cleanExpanded);
                            cleanPath(cleanPrevious);
                            recalculateBit = std::strncmp(cleanExpanded, cleanPrevious, 1024) == 0 ? 1 : 0;
                        }
                    }
                    // An old value that is empty is not worth keeping: the expanded text is then
                    // written even when apply is false. Null stands for leaving the present value
                    // alone.
                    const char* value = (previous[0] == '\0' || apply) ? expanded : nullptr;
                    // The raw expression is stored beside the expanded value so that it can be
                    // evaluated again later. The Recalculate bit collected in flags earlier is
                    // masked out, so for this type only the bit worked out above counts.
                    variables.setVariable(name, value, expression,
                                          (flags & ~VariableFlags::Recalculate) |
                                              (recalculateBit != 0 ? VariableFlags::Recalculate : 0),
                                          expanded);
                    break;
                }
                case kTypeExpandVar: {
                    if (text == nullptr) break;
                    // The old value is kept, but expression, flags and default are still refreshed
                    // from the document, so later recalculation works with the new expression.
                    if (!apply) {
                        variables.setVariable(name, nullptr, text, flags, fallback);
                        break;
                    }
                    std::vector<char> expanded(kVariableValueBufferSize);
                    const int32_t result = variables.expandVariables(
                        text, expanded.data(), static_cast<int32_t>(expanded.size()), fallback != nullptr);
                    // Zero means the expansion failed. Default is then expanded in its turn and
                    // used as the value, while the original text stays as the stored expression.
                    // If that fails too, or there is no Default, only a warning is logged.
                    if (result == 0) {
                        if (fallback == nullptr) {
                            logLine("WARNING: Could not expand variable (and no default provided): %s with "
                                    "expression: %s",
                                    name, text);
                            break;
                        }
                        std::vector<char> expandedDefault(kVariableValueBufferSize);
                        if (variables.expandVariables(fallback, expandedDefault.data(),
                                                      static_cast<int32_t>(expandedDefault.size()), false) != 0) {
                            variables.setVariable(name, expandedDefault.data(), text, flags, fallback);
                        } else {
                            logLine("WARNING: Could not expand default variable: %s with expression: %s", name, text);
                        }
                        break;
                    }
                    // An expansion that succeeds with an empty result gives way to Default;
                    // without a Default the empty result is stored.
                    const char* value = expanded[0] != '\0' || fallback == nullptr ? expanded.data() : fallback;
                    variables.setVariable(name, value, text, flags, fallback);
                    break;
                }
                case kTypeCheckProc:
                    variables.setValue(name, isProcessRunning(text) ? "1" : "0");
                    break;
                case kTypeCmdLineArg: {
                    const char* option = document.GetAttribute(child, "ArgName");
                    if (option == nullptr) option = name;
                    const char* alias = document.GetAttribute(child, "ArgAlias");
                    int32_t found = -1;
                    if (commandLine != nullptr) {
                        found = commandLine->findLast(option);
                        // The later of the two spellings wins: with the option at index 2 and its
                        // alias at index 5, index 5 is used. An absent argument counts as -1 and
                        // so loses to any that is present.
                        if (alias != nullptr && alias[0] != '\0') found = std::max(found, commandLine->findLast(alias));
                    }
                    if (found >= 0) {
                        const RefString& value = commandLine->at(found)->getValue();
                        // An option given without a value acts as a switch and yields "1". An
                        // argument that is present overrides a kept old value; the default text
                        // below does so only if apply is set.
                        variables.setValue(name, value.empty() ? "1" : value.c_str());
                    } else if (text != nullptr) {
                        variables.declareVariable(name, text);
                        if (apply) variables.setValue(name, text);
                    }
                    break;
                }
                case kTypeCheckFile: {
                    if (text == nullptr) break;
                    std::vector<char> path(kVariableValueBufferSize);
                    if (!variables.expandDollarReferences(text, path.data(), static_cast<int32_t>(path.size()))) break;
                    cleanPath(path.data());
                    const char* otherwise = fallback != nullptr ? fallback : "0";
                    if (pathExists(path.data())) {
                        variables.setValue(name, path.data());
                        variables.declareVariable(name, otherwise);
                    } else {
                        // The old value is overwritten before keepOld is looked at. The
                        // declaration below is needed only in that case, because pass 1 skipped
                        // the entry and so did not declare its default.
                        variables.setValue(name, otherwise);
                        if (keepOld) {
                            variables.declareVariable(name, otherwise);
                            logLine("WARNING: File check variables should NOT be used from previous installations!");
                        }
                    }
                    break;
                }
                case kTypeEnvVar: {
                    const char* otherwise = "";
                    if (fallback != nullptr) {
                        variables.declareVariable(name, fallback);
                        otherwise = fallback;
                    }
                    // The text names the environment variable to read. An empty result selects
                    // Default, or an empty value if there is none.
                    const RefString value = environmentValue(text);
                    variables.setValue(name, value.empty() ? otherwise : value.c_str());
                    break;
                }
                case kTypeInstallXmlData:
                case kTypeCompareVersion:
                case kTypeInfoPlist: {
                    const char* source =
                        document.GetAttribute(child, type == kTypeInfoPlist ? "File" : "AppName");
                    if (source == nullptr || source[0] == '\0' || text == nullptr || text[0] == '\0') {
                        logLine(type == kTypeInstallXmlData ? "WARNING: Missing AppName attribute or data path for "
                                                              "initializing value %s"
                                : type == kTypeCompareVersion
                                    ? "WARNING: Missing AppName attribute or tag data for initializing value %s"
                                    : "WARNING: Missing File attribute or tag data for initializing value %s",
                                name);
                        break;
                    }
                    // Declared before the lookup, so the default is in place even if the lookup
                    // fails.
                    if (fallback != nullptr) variables.declareVariable(name, fallback);
                    RefString result;
                    ErrorChain err;
                    if (type == kTypeInstallXmlData) {
                        getAppXMLData(err, *this, source, text, result);
                    } else if (type == kTypeCompareVersion) {
                        compareAppVersion(err, *this, source, text, result);
                    } else {
                        getPlistInfoValue(err, source, text, result);
                    }
                    // An error is only logged and does not end the load. Whether result is empty
                    // decides what gets stored.
                    if (err) {
                        RefString chain;
                        errorToString(chain, err);
                        logLine(type == kTypeInfoPlist ? "WARNING: Failed extracting data from the specified file: %s"
                                                       : "WARNING: Failed extracting data from application XML: %s",
                                chain.empty() ? "<Unknown>" : chain.c_str());
                    }
                    if (!result.empty()) {
                        variables.setValue(name, result.c_str());
                    } else if (type == kTypeInstallXmlData) {
                        // Without a default an existing value stays.
                        variables.setValue(name, fallback);
                    } else {
                        variables.setValue(name, fallback != nullptr ? fallback : "0");
                    }
                    break;
                }
                default:
                    break;
            }
        }

        // Gives a value to entries that were unknown before the handlers ran and still are.
        // Registry entries are a typical case: pass 1 skips them and their handler only warns, so
        // in this mode they end up with Default or an empty value.
        if (unpackOnly && lookup == VariableLookupResult::NotFound &&
            variables.getValue(name, nullptr, 0) == VariableLookupResult::NotFound) {
            const char* value = fallback != nullptr ? fallback : "";
            variables.declareVariable(name, value);
            if (apply) variables.setValue(name, value);
        }
    }

    variables.setRecalculationEnabled(true);
    // The triggers run after all values are in place and recalculation is on again, so it does not
    // matter where a trigger stands among the values. They do not affect the returned 0.
    if (triggers.count() > 0) evaluateTriggers(0xff, triggers, ui, nullptr);
    return 0;
}

// Works in two steps: it first gathers the VARIABLE_ arguments, one per name, then writes them. An
// argument without a value sets its variable to "1".
void Installer::applyCommandLineOverrides() {
    if (commandLine == nullptr || commandLine->count() == 0) return;
    static constexpr char kPrefix[] = "VARIABLE_";
    // sizeof counts the terminator, so this is 10 - 1 = 9. A name must be longer than that, which
    // drops a bare "VARIABLE_" with no variable name after it.
    constexpr size_t kPrefixLength = sizeof kPrefix - 1;

    std::vector<std::pair<RefString, RefString>> pairs;
    for (int32_t index = 0; index < commandLine->count(); ++index) {
        const CommandLineParam* parameter = commandLine->at(index);
        const RefString& parameterName = parameter->getName();
        if (parameterName.length() <= static_cast<int32_t>(kPrefixLength) ||
            strncasecmp(parameterName.c_str(), kPrefix, kPrefixLength) != 0) {
            continue;
        }
        // The prefix is matched without regard to case, but the rest is taken as written:
        // "variable_Port" sets "Port".
        RefString name(parameterName.c_str() + kPrefixLength);
        bool seen = false;
        // Names are compared with their case, so "Port" and "port" are two variables. Note that
        // "cmdlinearg" entries follow the opposite rule and take the last occurrence.
        for (const auto& pair : pairs) seen = seen || std::strcmp(pair.first.c_str(), name.c_str()) == 0;
        if (seen) continue;  // the first occurrence wins
        const RefString& value = parameter->getValue();
        pairs.emplace_back(name, value.empty() ? RefString("1") : value);
    }

    for (const auto& [name, value] : pairs) {
        if (isEnvironmentName(name.c_str())) {
            logLine("WARNING: The command line may not set the environment variable %s; the argument is ignored",
                    name.c_str());
            continue;
        }
        const VariableLookupResult found = variables.getValue(name.c_str(), nullptr, 0);
        // A variable that the lookup reports as Answered is left as it is, so the argument has no
        // effect on it.
        if (found == VariableLookupResult::Answered) continue;
        if (found == VariableLookupResult::NotFound) {
            // A name that no earlier source declared is kept out of both the action log and the
            // answers file. The lookup has to come before setValue, which would make the name
            // known.
            excludedVariables.append(ExcludedVariable{name, kExcludeFromActionLog | kExcludeFromAnswersFile});
        }
        variables.setValue(name.c_str(), value.c_str());
    }
}
