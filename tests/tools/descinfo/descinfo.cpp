// descinfo: drives the installer core from the command line for the tests.
//
//   descinfo [--set NAME=VALUE]... [--gui] [--fileTree DIR | --image FILE [--offset N] |
//            --actionlog FILE] [--registry DIR] [--configFile FILE] [--arg ARG]...
//            COMMAND [ARGUMENT...]...
//
// The commands run in order on one installer and its variable store; each
// takes a fixed number of arguments (see kCommands). The source options
// choose where the installer's data comes from: a directory tree, a payload
// image (at a byte offset), or an installed product's action log. Results go
// to standard output, one per line; warnings go to standard error. Exit
// status: 0 when every command ran, 1 when loading the source or a command
// failed (the error chain on one line on standard error), 2 for a usage error
// (unknown command or option, missing argument). --gui loads the dialog model
// as the graphical mode does (the colour theme is read and fills colours).
// --registry names the directory whose "zyndo_installs" file is the registry
// of installations (a file path is taken as it is); without it the registry
// is one in a directory that does not exist, so the machine's own is never
// read. --configFile names the answers file; --arg appends one argument to
// the installer's command line (the VARIABLE_ and "cmdlinearg" values read
// it). The command "start -- ARGS..." takes every argument after "--".
//
// A new command is one function and one line in kCommands.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>
#include <cstring>
#include <string>
#include <string_view>

#include "app/trigger_engine.h"
#include "foundation/console.h"
#include "foundation/text_utils.h"
#include "installer/core/installer_ui.h"
#include "foundation/command_line.h"
#include "foundation/paths.h"
#include "installer/actions/linux_installer.h"
#include "installer/core/property_list.h"
#include "installer/core/variable_manager.h"

namespace {

// A console without line prefixes that writes to standard error, or to
// standard output while a command prints through it (the dump). Line ends
// are written as "\n".
class StreamConsole : public PConsole {
public:
    StreamConsole() { SetFlags(0); }
    void Write(const char* text, uint32_t length) override {
        for (uint32_t i = 0; i < length; ++i) {
            if (text[i] != '\r') std::fputc(text[i], target_);
        }
    }
    void setTarget(FILE* target) {
        std::fflush(target_);
        target_ = target;
    }

private:
    FILE* target_ = stderr;
};

// The UI of the loading sequence and the start-up checks: messages go to
// standard output as "message TYPE [TITLE]: TEXT", the exit code is kept.
class DescinfoUI : public InstallerUI {
public:
    RefString getPlatformName() override { return RefString("osx_console"); }
    bool isGUI() override { return false; }
    void showSplashScreen(SplashImageData, int32_t, int32_t) override {}
    ErrorChain createExitConfirmationControls() override { return {}; }
    void showMessage(const char* text, const char* title, int32_t type, int32_t flags) override {
        if (text == nullptr || text[0] == '\0') return;
        static constexpr const char* kTypes[] = {"information", "warning", "error"};
        std::fflush(stderr);
        std::printf("message %s [%s] flags=%d: %s\n", type >= 0 && type <= 2 ? kTypes[type] : "?",
                    title != nullptr ? title : "", flags, text);
        std::fflush(stdout);
    }
    void setExitCode(int32_t code) override {
        exitCode = code;
        exitCodeSet = true;
    }
    void processEvents() override {}
    int32_t setProgress(int32_t) override { return 0; }
    int32_t keepAlive() override { return 0; }
    int32_t addLogLine(const char*, bool) override { return 0; }

    int32_t exitCode = 0;
    bool exitCodeSet = false;
};

// The registry of installations that --registry names: DIR/zyndo_installs,
// or the path itself when it is not a directory. Without the option, one in
// a directory that does not exist, so that the machine's registry is never
// read by a test.
RefString registryFromArguments(int argc, char** argv) {
    for (int index = 1; index + 1 < argc && std::strncmp(argv[index], "--", 2) == 0; ++index) {
        if (std::strcmp(argv[index], "--registry") == 0) {
            const char* value = argv[index + 1];
            return isDirectory(value) ? joinPath(value, "zyndo_installs") : RefString(value);
        }
        if (std::strcmp(argv[index], "--gui") != 0) ++index;
    }
    return RefString("/nonexistent-descinfo-registry/zyndo_installs");
}

// What the commands work on. The installer is built without administrator
// rights.
struct Context {
    explicit Context(const RefString& registry) : registryPath(registry) {}

    RefString registryPath;
    StreamConsole console;
    LinuxInstaller installer{0, 0, 0, registryPath.c_str()};
    CommandLine commandLine;
    DescinfoUI ui;
    VariableManager& variables = installer.variables;
    int exitCode = 0;  // set by a command that fails (not a usage error)
    bool gui = false;          // --gui: load as the graphical mode does (theme colours filled)
    bool modelLoaded = false;  // the dialog model has been read
};

using CommandFunction = bool (*)(Context& context, char** arguments);

struct Command {
    const char* name;
    int argumentCount;
    const char* usage;
    CommandFunction run;
};

// NAME=VALUE: sets NAME. False, with a message, when the text has no '='.
bool assign(Context& context, const char* assignment) {
    const char* equals = std::strchr(assignment, '=');
    if (equals == nullptr) {
        std::fprintf(stderr, "descinfo: expected NAME=VALUE, got \"%s\"\n", assignment);
        return false;
    }
    const std::string name(assignment, static_cast<size_t>(equals - assignment));
    if (context.variables.setValue(name.c_str(), equals + 1) != 0) {
        std::fprintf(stderr, "descinfo: the store refused to set \"%s\"\n", name.c_str());
    }
    return true;
}

bool commandSet(Context& context, char** arguments) { return assign(context, arguments[0]); }

bool commandGet(Context& context, char** arguments) {
    RefString value;
    if (context.variables.getValueString(arguments[0], value) == VariableLookupResult::NotFound) {
        std::fprintf(stderr, "descinfo: \"%s\" is not defined\n", arguments[0]);
    }
    std::printf("%s\n", value.c_str());
    return true;
}

bool commandExpand(Context& context, char** arguments) {
    RefString expanded;
    context.variables.expandToString(arguments[0], expanded, false);
    std::printf("%s\n", expanded.c_str());
    return true;
}

bool commandCond(Context& context, char** arguments) {
    std::printf("%d\n", context.variables.evaluateCondition(arguments[0]));
    return true;
}

bool commandDump(Context& context, char**) {
    std::fflush(stdout);
    context.console.setTarget(stdout);
    context.variables.dumpVariables();
    context.console.setTarget(stderr);
    return true;
}

// ---- Installer sources and commands ------------------------------------------

// Where the installer's data comes from (at most one source).
struct Source {
    const char* fileTree = nullptr;
    const char* image = nullptr;
    const char* actionLog = nullptr;
    int64_t offset = 0;

    // False for an option that is not a source option.
    bool take(const char* option, const char* value) {
        if (std::strcmp(option, "--fileTree") == 0) {
            fileTree = value;
        } else if (std::strcmp(option, "--image") == 0) {
            image = value;
        } else if (std::strcmp(option, "--actionlog") == 0) {
            actionLog = value;
        } else if (std::strcmp(option, "--offset") == 0) {
            offset = std::strtoll(value, nullptr, 10);
        } else {
            return false;
        }
        return true;
    }
};

// Prints a failure's error chain on one line; the command then fails with 1.
bool fail(Context& context, const char* what, const ErrorChain& err) {
    RefString text;
    errorToString(text, err);
    std::fprintf(stderr, "descinfo: %s: %s\n", what, text.c_str());
    context.exitCode = 1;
    return false;
}

bool loadSource(Context& context, const Source& source) {
    ErrorChain err;
    Installer& installer = context.installer;
    if (source.fileTree != nullptr) {
        installer.initFileManager(err, source.fileTree, 0, 0, kInitDirectoryTree, nullptr);
    } else if (source.image != nullptr) {
        installer.initFileManager(err, source.image, source.offset, 0, kInitAppendedPayload, nullptr);
    } else if (source.actionLog != nullptr) {
        installer.initFileManager(err, source.actionLog, 0, kInitNoPayload, kInitUninstallLog, nullptr);
        return err ? fail(context, "cannot read the action log", err) : true;
    } else {
        return true;
    }
    if (!err) installer.initFileManagerFull(err, nullptr);
    return err ? fail(context, "cannot load the installer's data", err) : true;
}

// The description, read from the saved copy when the source is an action log.
bool needDescription(Context& context) {
    ErrorChain err;
    context.installer.unpackAndParseXML(err);
    if (!err && context.installer.description.GetTagCount() == 0) {
        makeError(err, "descinfo", -1, "No installation description: give --fileTree, --image or --actionlog");
    }
    return err ? fail(context, "cannot read the installation description", err) : true;
}

bool commandProduct(Context& context, char**) {
    if (!needDescription(context)) return false;
    Installer& installer = context.installer;
    struct Text {
        const char* label;
        int32_t (Installer::*getter)(char*, int32_t);
    };
    static constexpr Text kTexts[] = {
        {"name", &Installer::getProductName},
        {"title", &Installer::getTitle},
        {"major version", &Installer::getMajorVersion},
        {"version", &Installer::getVersionString},
        {"website", &Installer::getWebsite},
        {"help", &Installer::getInstallHelpUrl},
        {"install log", &Installer::getInstallLogFile},
        {"backup", &Installer::getInstallBackupFile},
        {"saved description", &Installer::getUninstallXmlFile},
        {"uninstall command", &Installer::getUninstallCmd},
    };
    for (const Text& text : kTexts) {
        char buffer[kInstallerPathSize] = {};
        const int32_t result = (installer.*text.getter)(buffer, sizeof buffer);
        std::printf("%s: %s\n", text.label, result < 0 && buffer[0] == '\0' ? "-" : buffer);
    }
    return true;
}

bool commandFileSets(Context& context, char**) {
    if (!needDescription(context)) return false;
    Installer& installer = context.installer;
    if (installer.fileSets.count() == 0) installer.readFileSets();
    for (int32_t set = 0; set < installer.fileSets.count(); ++set) {
        const FileSetRecord& record = installer.fileSets[set];
        std::printf("fileset %d: %s\tcondition=%s\tzipSkip=%d\tinstallSkip=%d\n", set, record.name, record.condition,
                    record.zipSkip, record.installSkip);
        for (const FileRecord& file : installer.files) {
            if (file.fileSetIndex != set) continue;
            char destination[kInstallerPathSize];
            if (installer.getFileDestination(file.alias, destination, sizeof destination) != 0)
                std::strcpy(destination, "-");
            std::printf("  %s\tsize=%d\tdest=%s\tdestination=%s\tfile=%s\tlog=%d\tflags=%s%s%s%s%s\n", file.alias,
                        file.size, file.dest, destination, file.fileName, file.logFlags,
                        file.executable ? "executable " : "", file.stripExeExt ? "stripExeExt " : "",
                        file.expandVarsInFile ? "expandVars " : "", file.okIfMissing ? "okIfMissing " : "",
                        file.backupExisting ? "backupExisting " : "");
        }
    }
    return true;
}

bool commandExtract(Context& context, char** arguments) {
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    context.installer.GetAliasData(err, arguments[0], size, data);
    if (err && getErrorCode(err) == kPayloadEmptyFile) return true;  // an empty file: no bytes
    if (err) return fail(context, "cannot extract the file", err);
    if (size > 0 && std::fwrite(data.get(), 1, static_cast<size_t>(size), stdout) != static_cast<size_t>(size)) {
        std::fprintf(stderr, "descinfo: cannot write the file's bytes to standard output\n");
        context.exitCode = 1;
        return false;
    }
    return true;
}

bool commandActionLog(Context& context, char**) {
    const ParsedActionLog& log = context.installer.actionLog;
    if (!log.loaded) {
        ErrorChain err;
        makeError(err, "descinfo", -1, "No action log was read: give --actionlog FILE");
        return fail(context, "actionlog", err);
    }
    std::printf("description: %s\nbackup: %s\nrecords: %d\n", log.savedDescriptionPath.c_str(),
                log.backupArchivePath.c_str(), log.recordCount);
    const std::pair<const char*, const DynArray<RefString>*> kinds[] = {
        {"VAR", &log.varRecords},           {"DIR", &log.dirRecords},
        {"FILE", &log.fileRecords},         {"ENV", &log.envRecords},
        {"INI", &log.iniRecords},           {"MODIFYFILE", &log.modifyFileRecords},
        {"SHORTCUT", &log.shortcutRecords}, {"FIREWALL", &log.firewallRecords},
    };
    for (const auto& [kind, list] : kinds) {
        std::printf("%s: %d\n", kind, list->count());
        for (const RefString& line : *list) std::printf("  %s\n", line.c_str());
    }
    return true;
}

// ---- Dialog model, control variables and languages ----------------------------

// The loading steps of the dialog model, in the order of the loading
// sequence: disk-space tracking, file sets, theme (graphical mode), languages,
// UI configuration, dialogs, control and excluded variables, theme defaults.
bool needDialogModel(Context& context) {
    if (context.modelLoaded) return true;
    if (!needDescription(context)) return false;
    Installer& installer = context.installer;
    const PXML& doc = installer.description;
    if (const int32_t info = doc.FindNextTag("DiskSpaceInfo"); info >= 0) {
        for (int32_t track = doc.FindNextChild(info, "Track"); track >= 0; track = doc.FindNextChild(info, "Track", track))
            installer.diskSpace.trackVariable(doc.GetText(track));
    }
    if (installer.fileSets.count() == 0) installer.readFileSets();
    if (context.gui) installer.readColourTheme();
    installer.readLocalization();
    installer.readUIConfiguration();
    if (installer.readDialogs(installer.actionLog.loaded ? 1 : 0) != 0) {
        ErrorChain err;
        makeError(err, "descinfo", -1, "Getting dialogs info failed");
        return fail(context, "cannot read the dialogs", err);
    }
    installer.readControlVariables();
    installer.readExcludeVariables();
    if (context.gui) installer.applyThemeDefaults();
    context.modelLoaded = true;
    return true;
}

// "0xAABBGGRR", or "-" for an unset colour.
std::string colourText(int64_t colour) {
    if (colour == kColourUnset) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(colour & 0xFFFFFFFF));
    return text;
}

// " colours=SLOT:0xAABBGGRR,..." for the slots that are set; "" when none is.
std::string slotColours(const ElementLayout& layout) {
    std::string text;
    for (int32_t slot = 0; slot < ElementLayout::kColourSlots; ++slot) {
        if (layout.colours[slot] == kColourUnset) continue;
        text += text.empty() ? " colours=" : ",";
        text += std::to_string(slot) + ":" + colourText(layout.colours[slot]);
    }
    return text;
}

const char* fieldTypeName(int32_t type) {
    switch (type) {
        case kFieldDirectory: return "Directory";
        case kFieldCheckBox: return "CheckBox";
        case kFieldRadioButtons: return "RadioButtons";
        case kFieldInstallParameter: return "InstallParameter";
        case kFieldEditBox: return "EditBox";
        case kFieldPassword: return "Password";
        case kFieldDiskSpace: return "DiskSpace";
        case kFieldTextWithLinks: return "TextWithLinks";
        case kFieldDropdownList: return "DropdownList";
        default: return "none";
    }
}

const char* staticTypeName(int32_t type) {
    static constexpr const char* kNames[] = {"Text",     "Image",  "HLine",     "RichEditText", "Progress",      "List",
                                             "TaskLB",   "Border", "SlideShow", "HtmlEditText", "PlainEditText", "Rect"};
    return (type >= kStaticText && type <= kStaticRect) ? kNames[type - kStaticText] : "unknown";
}

const char* triggerTypeName(int32_t type) {
    static constexpr const char* kNames[] = {"VarChange",  "RunActions",      "VarReset",    "VarRecalculation",
                                             "StringReplace", "FileCheck",    "UI",          "FreeMemory",
                                             "DebugExpression", "DiskSpaceUpdate", "ReadRegistry", "DirectoryAccess",
                                             "ShowMessage", "PathCompare",    "ExitCode"};
    return (type >= 0 && type <= kTriggerExitCode) ? kNames[type] : "unknown";
}

std::string specialNames(int32_t special) {
    static constexpr const char* kNames[] = {"BadFinish", "HasSubDialogs", "AutoNext", "Finish", "WeakCondition",
                                             "Busy",      "Automated",     "NoCaption", "ShowUI"};
    std::string text;
    for (int32_t bit = 0; bit < 9; ++bit) {
        if ((special & (1 << bit)) == 0) continue;
        text += text.empty() ? "" : ";";
        text += kNames[bit];
    }
    return text.empty() ? "-" : text;
}

// One dialog's model, its elements indented below it.
void printDialog(const DialogDescription& dialog, const char* kind, int32_t index, const char* indent) {
    std::printf("%s%s %d: %s size=%dx%d special=0x%X (%s) condition=\"%s\" bkg=%s fg=%s\n", indent, kind, index,
                dialog.name, dialog.width, dialog.height, static_cast<unsigned>(dialog.special),
                specialNames(dialog.special).c_str(), dialog.condition, colourText(dialog.backgroundColour).c_str(),
                colourText(dialog.foregroundColour).c_str());
    for (int32_t i = 0; i < dialog.fields.count(); ++i) {
        const FieldDescription& field = *dialog.fields[i];
        std::printf("%s  field %d: type=%s(%d) variable=%s label=\"%s\" langId=%d%s\n", indent, i,
                    fieldTypeName(field.type), field.type, field.variable, field.label, field.langId,
                    slotColours(field.layout).c_str());
    }
    for (int32_t i = 0; i < dialog.staticElements.count(); ++i) {
        const StaticElementDescription& element = *dialog.staticElements[i];
        std::printf("%s  static %d: type=%s(%d) name=\"%s\" text=\"%s\"%s\n", indent, i, staticTypeName(element.type),
                    element.type, element.name, element.text != nullptr ? element.text : "",
                    slotColours(element.layout).c_str());
    }
    for (int32_t i = 0; i < dialog.buttons.count(); ++i) {
        const ButtonDescription& button = *dialog.buttons[i];
        std::printf("%s  button %d: caption=\"%s\" flags=0x%X shift=%d action=\"%s\" at=%d,%d size=%dx%d style=0x%X%s\n",
                    indent, i, button.caption, static_cast<unsigned>(button.flags), button.dialogShift, button.action,
                    button.layout.x, button.layout.y, button.layout.w, button.layout.h,
                    static_cast<unsigned>(button.layout.style), slotColours(button.layout).c_str());
    }
    for (int32_t i = 0; i < dialog.triggers.count(); ++i) {
        const TriggerDescription& trigger = dialog.triggers[i];
        std::printf("%s  trigger %d: on=0x%X type=%s(%d) variable=%s value=\"%s\" condition=\"%s\" update=0x%X\n",
                    indent, i, static_cast<unsigned>(trigger.evaluateOn), triggerTypeName(trigger.type), trigger.type,
                    trigger.variable, trigger.value, trigger.condition, static_cast<unsigned>(trigger.updateList));
    }
    for (int32_t i = 0; i < dialog.tasks.count(); ++i) {
        const TaskDescription& task = dialog.tasks[i];
        std::printf("%s  task %d: %s current=\"%s\" finish=\"%s\" show=\"%s\"\n", indent, i, task.name,
                    task.currentLabel, task.finishLabel, task.showCondition);
    }
    for (int32_t i = 0; i < dialog.subDialogs.count(); ++i) printDialog(dialog.subDialogs[i], "subdialog", i, "    ");
}

bool commandDialogs(Context& context, char**) {
    if (!needDialogModel(context)) return false;
    Installer& installer = context.installer;
    for (int32_t d = 0; d < installer.dialogs.count(); ++d) printDialog(installer.dialogs[d], "dialog", d, "");
    if (installer.hasExitConfirmation) printDialog(installer.exitConfirmation, "exitconfirmation", 0, "");
    return true;
}

bool commandLang(Context& context, char** arguments) {
    if (!needDialogModel(context)) return false;
    Installer& installer = context.installer;
    int32_t index = -1;
    ErrorChain err;
    if (!parseInt32(index, arguments[0]) || index < 0 || index >= installer.localisation.languageCount()) {
        makeError(err, "descinfo", -1, "No language %s: the description has %d", arguments[0],
                  installer.localisation.languageCount());
    } else if (!installer.setLanguageIndex(index)) {
        makeError(err, "descinfo", -1, "The description names no \"InstallerLanguage\" control variable");
    } else if (!installer.switchLanguage(nullptr)) {
        makeError(err, "descinfo", -1, "Language switching is off or language %d is already shown", index);
    }
    if (err) return fail(context, "cannot switch the language", err);
    std::printf("language %d: %s (%s)\n", index, (*installer.localisation.languages)[index].name.c_str(),
                (*installer.localisation.languages)[index].code.c_str());
    return true;
}

bool commandControls(Context& context, char**) {
    if (!needDialogModel(context)) return false;
    Installer& installer = context.installer;
    for (int32_t role = 1; role < kControlVariableRoleCount; ++role) {
        const char* name = installer.getControlVariableName(role);
        std::printf("role %d %s: %s\n", role, kControlVariableTags[role], name[0] != '\0' ? name : "-");
    }
    for (const ExcludedVariable& excluded : installer.excludedVariables)
        std::printf("exclude %s flags=0x%X\n", excluded.name.c_str(), static_cast<unsigned>(excluded.flags));
    return true;
}


// ---- Default values, loading sequence, start-up checks ------------------------

// The whole loading sequence (its log lines on standard error), then the
// result and the variables.
bool commandLoad(Context& context, char**) {
    const int32_t result = context.installer.extractInstallationData(&context.ui);
    context.modelLoaded = true;
    std::printf("load: %d\n", result);
    commandDump(context, nullptr);
    if (result != 0) {
        context.exitCode = 1;
        return false;
    }
    return true;
}

// The dialog model's steps, then the default values alone.
bool commandDefaults(Context& context, char**) {
    if (!needDialogModel(context)) return false;
    const int32_t result = context.installer.loadDefaultValues(&context.ui);
    std::printf("defaults: %d\n", result);
    commandDump(context, nullptr);
    return true;
}

// Appends `count` arguments to the installer's command line.
bool appendArguments(Context& context, char** arguments, int count) {
    std::vector<RefString> list;
    for (int i = 0; i < count; ++i) list.emplace_back(arguments[i]);
    if (context.commandLine.parse(list) != 0) {
        ErrorChain err;
        makeError(err, "descinfo", -1, "The command line could not be parsed");
        return fail(context, "cannot read the arguments", err);
    }
    return true;
}

// start -- ARGS...: the arguments become the command line, then the
// description's overrides and requirements run as start-up runs them
// ("ignoreErrors" among the arguments lets a failed requirement pass).
bool commandStart(Context& context, char** arguments) {
    if (arguments[0] != nullptr && std::strcmp(arguments[0], "--") == 0) ++arguments;
    int count = 0;
    while (arguments[count] != nullptr) ++count;
    if (!appendArguments(context, arguments, count)) return false;
    if (!needDescription(context)) return false;
    Installer& installer = context.installer;
    ErrorChain err;
    installer.executeCommandLineOverrides(err, &context.ui);
    const char* outcome = "continue";
    if (err) {
        outcome = getErrorCode(err) > 0 ? "stop" : "fail";
    } else {
        installer.checkProductSystemRequirements(err, &context.ui);
        if (err && context.commandLine.find("ignoreErrors") >= 0) {
            outcome = "requirements ignored";
        } else if (err) {
            outcome = getErrorCode(err) > 0 ? "stop" : "fail";
        }
    }
    if (err) {
        RefString text;
        errorToString(text, err);
        std::printf("record: %s\n", text.c_str());
    }
    std::printf("start: %s\n", outcome);
    if (context.ui.exitCodeSet) {
        std::printf("exit code: %d\n", context.ui.exitCode);
    } else {
        std::printf("exit code: none\n");
    }
    return true;
}

bool commandPlist(Context& context, char** arguments) {
    RefString value;
    ErrorChain err;
    getPlistInfoValue(err, arguments[0], arguments[1], value);
    if (err) return fail(context, "cannot read the property list", err);
    std::printf("%s\n", value.c_str());
    return true;
}

constexpr Command kCommands[] = {
    {"set", 1, "set NAME=VALUE    sets a variable", commandSet},
    {"get", 1, "get NAME          prints the value", commandGet},
    {"expand", 1, "expand TEXT       prints the text with its [references] expanded", commandExpand},
    {"cond", 1, "cond TEXT         prints the condition's result: 1, 0 or -1", commandCond},
    {"dump", 0, "dump              prints the store's variables", commandDump},
    {"product", 0, "product           prints the product texts, version string and uninstall paths", commandProduct},
    {"filesets", 0, "filesets          prints the file sets and their files", commandFileSets},
    {"extract", 1, "extract ALIAS     writes the payload file's bytes to standard output", commandExtract},
    {"actionlog", 0, "actionlog         prints the action log's paths and records per kind", commandActionLog},
    {"dialogs", 0, "dialogs           prints the dialog model: dialogs, fields, static elements, buttons, triggers, tasks",
     commandDialogs},
    {"lang", 1, "lang ID           switches the dialog texts to language ID", commandLang},
    {"controls", 0, "controls          prints the control-variable roles and the excluded variables", commandControls},
    {"load", 0, "load              runs the whole loading sequence, then prints the variables", commandLoad},
    {"defaults", 0, "defaults          loads the dialog model and the default values, then prints the variables",
     commandDefaults},
    {"plist", 2, "plist FILE KEY    prints the key's value in the property list", commandPlist},
    {"start", -1, "start -- ARGS...  runs the command-line overrides and requirements over ARGS", commandStart},
};

int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "descinfo: %s\n", problem);
    std::fprintf(stderr,
                 "usage: descinfo [--set NAME=VALUE]... [--gui] [--fileTree DIR | --image FILE [--offset N] | "
                 "--actionlog FILE] [--registry DIR] [--configFile FILE] [--arg ARG]... COMMAND [ARGUMENT]...\n"
                 "commands:\n");
    for (const Command& command : kCommands) std::fprintf(stderr, "  %s\n", command.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The description's triggers run as in the installer.
    registerTriggerEngine();
    Context context(registryFromArguments(argc, argv));
    ErrorChain err;
    if (!context.variables.init("HostInstallation", &context.installer, &context.console, err)) {
        std::fprintf(stderr, "descinfo: %s\n", err.head()->message);
        return 1;
    }

    context.installer.setLogConsole(&context.console, 0);
    context.installer.setCommandLine(&context.commandLine);
    Source source;
    int index = 1;
    while (index < argc && std::strncmp(argv[index], "--", 2) == 0) {
        const char* option = argv[index];
        if (std::strcmp(option, "--gui") == 0) {
            context.gui = true;
            context.installer.setGuiMode(1);
            ++index;
            continue;
        }
        if (index + 1 >= argc) return usage((std::string(option) + " needs an argument").c_str());
        const char* value = argv[index + 1];
        if (std::strcmp(option, "--set") == 0) {
            if (!assign(context, value)) return 2;
        } else if (std::strcmp(option, "--registry") == 0) {
            // Read before the installer was built (registryFromArguments).
        } else if (std::strcmp(option, "--configFile") == 0) {
            context.installer.setConfigFile(value);
        } else if (std::strcmp(option, "--arg") == 0) {
            char* single[] = {const_cast<char*>(value), nullptr};
            if (!appendArguments(context, single, 1)) return 1;
        } else if (!source.take(option, value)) {
            return usage((std::string("unknown option \"") + option + "\"").c_str());
        }
        index += 2;
    }
    if (index >= argc) return usage("no command given");
    if (!loadSource(context, source)) return 1;

    while (index < argc) {
        const Command* found = nullptr;
        for (const Command& command : kCommands) {
            if (std::strcmp(command.name, argv[index]) == 0) found = &command;
        }
        if (found == nullptr) return usage((std::string("unknown command \"") + argv[index] + "\"").c_str());
        if (found->argumentCount < 0) {
            // Takes every argument that follows.
            if (!found->run(context, argv + index + 1)) return context.exitCode != 0 ? context.exitCode : 2;
            break;
        }
        if (argc - index - 1 < found->argumentCount) {
            return usage((std::string("\"") + found->name + "\" needs an argument").c_str());
        }
        if (!found->run(context, argv + index + 1)) return context.exitCode != 0 ? context.exitCode : 2;
        std::fflush(stdout);
        std::fflush(stderr);
        index += 1 + found->argumentCount;
    }
    return 0;
}
