#include "app/installer_arguments.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/static_override.h"
#include "foundation/console.h"

namespace {

void copyPath(char* field, const RefString& value) {
    const int32_t length = value.length();
    const int32_t n = length < kArgumentPathSize - 1 ? length : kArgumentPathSize - 1;
    if (n > 0) std::memcpy(field, value.c_str(), static_cast<size_t>(n));
    field[n] = '\0';
}

// An int option whose bare form sets `bare`: an empty value keeps it, any
// other value must be an int32.
bool setIntWithDefault(int32_t& field, const CommandLineParam& param, int32_t bare) {
    const int32_t saved = field;
    field = bare;
    if (param.getValue().empty()) return true;
    int32_t value = 0;
    if (param.getIntValue(value) == 0) {
        field = saved;
        return false;
    }
    field = value;
    return true;
}

// An int option that needs its value.
bool setIntRequired(int32_t& field, const CommandLineParam& param) {
    int32_t value = 0;
    if (param.getIntValue(value) == 0) return false;
    field = value;
    return true;
}

}  // namespace

bool parseArgumentOption(InstallerArguments& a, const CommandLineParam& param) {
    const RefString& value = param.getValue();
    if (param.isNamed("bin")) {
        copyPath(a.bin, value);
        a.binGiven = true;
    } else if (param.isNamed("fileTree")) {
        copyPath(a.fileTree, value);
        a.fileTreeGiven = true;
    } else if (param.isNamed("configFile")) {
        copyPath(a.configFile, value);
        a.configFileGiven = true;
    } else if (param.isNamed("uninstallApp")) {
        copyPath(a.uninstallApp, value);
        a.uninstallAppGiven = true;
    } else if (param.isNamed("log") || param.isNamed("uninstall")) {
        copyPath(a.log, value);
        a.logGiven = true;
    } else if (param.isNamed("unpackInstall")) {
        copyPath(a.unpackInstall, value);
        a.unpackInstallGiven = true;
    } else if (param.isNamed("unpackFilter")) {
        if (!value.empty()) a.unpackFilter = value;
    } else if (param.isNamed("gui")) {
        return setIntWithDefault(a.gui, param, 1);
    } else if (param.isNamed("auto")) {
        a.autoMode = 1;
    } else if (param.isNamed("quiet")) {
        return setIntWithDefault(a.quiet, param, 1);
    } else if (param.isNamed("child")) {
        a.child = 1;
    } else if (param.isNamed("testRun")) {
        a.testRun = 1;
    } else if (param.isNamed("help") || param.isNamed("h")) {
        return setIntWithDefault(a.help, param, 1);
    } else if (param.isNamed("binaryOffset")) {
        return setIntRequired(a.binaryOffset, param);
    } else if (param.isNamed("backup")) {
        return setIntRequired(a.backup, param);
    } else if (param.isNamed("ignoreErrors")) {
        return setIntWithDefault(a.ignoreErrors, param, 1);
    } else if (param.isNamed("credits")) {
        a.credits = 1;
        if (!value.empty()) a.creditsNames = value;
    } else if (param.isNamed("version") || param.isNamed("v")) {
        return setIntWithDefault(a.version, param, 3);
    } else if (param.isNamed("listComponents")) {
        return setIntWithDefault(a.listComponents, param, 2);
    } else if (param.isNamed("skipComponents")) {
        if (!value.empty()) a.skipComponents = value;
    }
    return true;
}

RefString loggableArgumentValue(const CommandLineParam& param) {
    const RefString& value = param.getValue();
    const RefString& name = param.getName();
    if (name.length() >= 9 && ::strncasecmp(name.c_str(), "VARIABLE_", 9) == 0) {
        return value.empty() ? value : RefString("***");
    }
    // scheme://user:password@host/... : the credentials never reach a log.
    const std::string_view text = value.view();
    const size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        const size_t authorityStart = scheme + 3;
        const size_t authorityEnd = text.find('/', authorityStart);
        const std::string_view authority =
            text.substr(authorityStart, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                                                : authorityEnd - authorityStart);
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string redacted(text.substr(0, authorityStart));
            redacted += "***";
            redacted += text.substr(authorityStart + at);
            return RefString(std::string_view(redacted));
        }
    }
    return value;
}

ErrorChain initArgumentsWithArea(InstallerArguments& arguments, const CommandLine& commandLine, PConsole* console,
                                 const char* overrideArea) {
    ErrorChain chain;
    if (console != nullptr) console->Print("Parsing command line arguments");
    const int32_t count = commandLine.count();
    if (count > 0 && arguments.debugLevel >= 1 && console != nullptr) {
        console->Print("Installation command line arguments (%d):", count);
        for (int32_t i = 0; i < count; ++i) {
            const CommandLineParam* param = commandLine.at(i);
            const RefString shown = loggableArgumentValue(*param);
            console->Print("  [ARG %02d] -%s%s%s", i, param->getName().c_str(), shown.empty() ? "" : "=",
                           shown.c_str());
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const CommandLineParam* param = commandLine.at(i);
        if (!parseArgumentOption(arguments, *param)) {
            pushError(chain, "initArguments", i + 1, "Invalid value set to parameter %d (%s)", i + 1,
                      param->getName().c_str());
        }
    }
    if (chain || overrideArea == nullptr) return chain;
    if (std::memcmp(overrideArea, "ICO1", 4) != 0) return chain;

    std::vector<StaticOverride> overrides;
    ErrorChain readError = readOverrides(overrides, overrideArea, kStaticOverrideAreaSize);
    if (readError) {
        wrapError(chain, readError, "initArguments", -1, "Error reading command line overrides");
        return chain;
    }
    std::vector<CommandLineParam> implications;
    collectImplications(overrides, implications, commandLine);
    if (arguments.debugLevel >= 1 && !implications.empty() && console != nullptr) {
        console->Print("Evaluating command line overrides (count: %d)", static_cast<int32_t>(implications.size()));
    }
    for (const CommandLineParam& implication : implications) {
        const RefString shown = loggableArgumentValue(implication);
        if (arguments.debugLevel >= 2 && console != nullptr) {
            console->Print("  [Override]: -%s%s%s", implication.getName().c_str(), shown.empty() ? "" : "=",
                           shown.c_str());
        }
        if (!parseArgumentOption(arguments, implication)) {
            pushError(chain, "initArguments", -2, "Invalid value set to parameter %s from override (value: %s)",
                      implication.getName().c_str(),
                      shown.empty() ? "<null>" : shown.c_str());
        }
    }
    return chain;
}

ErrorChain initArguments(InstallerArguments& arguments, const CommandLine& commandLine, PConsole* console) {
    if (!isStaticOverrideActive()) return initArgumentsWithArea(arguments, commandLine, console, nullptr);
    char area[kStaticOverrideAreaSize];
    readStaticOverrideArea(area);
    return initArgumentsWithArea(arguments, commandLine, console, area);
}
