// descinfo: drives the installer core from the command line for the tests.
//
//   descinfo [--set NAME=VALUE]... COMMAND [ARGUMENT...]...
//
// The commands run in order on one variable store; each takes a fixed number
// of arguments (see kCommands). Results go to standard output, one per line;
// the store's warnings go to standard error. Exit status: 0 when every
// command ran, 2 for a usage error (unknown command, missing argument).
//
// A new command is one function and one line in kCommands.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/console.h"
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

// What the commands work on.
struct Context {
    StreamConsole console;
    VariableManager variables;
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

constexpr Command kCommands[] = {
    {"set", 1, "set NAME=VALUE    sets a variable", commandSet},
    {"get", 1, "get NAME          prints the value", commandGet},
    {"expand", 1, "expand TEXT       prints the text with its [references] expanded", commandExpand},
    {"cond", 1, "cond TEXT         prints the condition's result: 1, 0 or -1", commandCond},
    {"dump", 0, "dump              prints the store's variables", commandDump},
};

int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "descinfo: %s\n", problem);
    std::fprintf(stderr, "usage: descinfo [--set NAME=VALUE]... COMMAND [ARGUMENT]...\ncommands:\n");
    for (const Command& command : kCommands) std::fprintf(stderr, "  %s\n", command.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    ErrorChain err;
    if (!context.variables.init("HostInstallation", nullptr, &context.console, err)) {
        std::fprintf(stderr, "descinfo: %s\n", err.head()->message);
        return 1;
    }

    int index = 1;
    while (index < argc && std::strcmp(argv[index], "--set") == 0) {
        if (index + 1 >= argc) return usage("--set needs NAME=VALUE");
        if (!assign(context, argv[index + 1])) return 2;
        index += 2;
    }
    if (index >= argc) return usage("no command given");

    while (index < argc) {
        const Command* found = nullptr;
        for (const Command& command : kCommands) {
            if (std::strcmp(command.name, argv[index]) == 0) found = &command;
        }
        if (found == nullptr) return usage((std::string("unknown command \"") + argv[index] + "\"").c_str());
        if (argc - index - 1 < found->argumentCount) {
            return usage((std::string("\"") + found->name + "\" needs an argument").c_str());
        }
        if (!found->run(context, argv + index + 1)) return 2;
        std::fflush(stdout);
        std::fflush(stderr);
        index += 1 + found->argumentCount;
    }
    return 0;
}
