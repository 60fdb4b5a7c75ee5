// descinfo: drives the installer core from the command line for the tests.
//
//   descinfo [--set NAME=VALUE]... [--fileTree DIR | --image FILE [--offset N] |
//            --actionlog FILE] COMMAND [ARGUMENT...]...
//
// The commands run in order on one installer and its variable store; each
// takes a fixed number of arguments (see kCommands). The source options
// choose where the installer's data comes from: a directory tree, a payload
// image (at a byte offset), or an installed product's action log. Results go
// to standard output, one per line; warnings go to standard error. Exit
// status: 0 when every command ran, 1 when loading the source or a command
// failed (the error chain on one line on standard error), 2 for a usage error
// (unknown command or option, missing argument).
//
// A new command is one function and one line in kCommands.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/console.h"
#include "installer/actions/linux_installer.h"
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

// What the commands work on. The registry of installations is never read
// by these commands; the installer is built without administrator rights.
struct Context {
    StreamConsole console;
    LinuxInstaller installer{0, 0, 0};
    VariableManager& variables = installer.variables;
    int exitCode = 0;  // set by a command that fails (not a usage error)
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
};

int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "descinfo: %s\n", problem);
    std::fprintf(stderr,
                 "usage: descinfo [--set NAME=VALUE]... [--fileTree DIR | --image FILE [--offset N] | "
                 "--actionlog FILE] COMMAND [ARGUMENT]...\ncommands:\n");
    for (const Command& command : kCommands) std::fprintf(stderr, "  %s\n", command.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    ErrorChain err;
    if (!context.variables.init("HostInstallation", &context.installer, &context.console, err)) {
        std::fprintf(stderr, "descinfo: %s\n", err.head()->message);
        return 1;
    }

    context.installer.setLogConsole(&context.console, 0);
    Source source;
    int index = 1;
    while (index < argc && std::strncmp(argv[index], "--", 2) == 0) {
        const char* option = argv[index];
        if (index + 1 >= argc) return usage((std::string(option) + " needs an argument").c_str());
        const char* value = argv[index + 1];
        if (std::strcmp(option, "--set") == 0) {
            if (!assign(context, value)) return 2;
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
