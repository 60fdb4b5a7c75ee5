// actionsprobe: see actionsprobe.h. Runs with the rights it was started with;
// the commands that touch system files are run by the tests in a private
// mount namespace or pointed at a temporary root.
#include "tests/tools/actionsprobe/actionsprobe.h"

#include <cstdio>
#include <cstring>

namespace {
std::vector<ProbeCommand>& commands() {
    static std::vector<ProbeCommand> table;
    return table;
}

int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "actionsprobe: %s\n", problem);
    std::fprintf(stderr, "usage:\n");
    for (const ProbeCommand& command : commands()) std::fprintf(stderr, "  actionsprobe %s %s\n", command.name, command.usage);
    return 2;
}
}  // namespace

ProbeCommandRegistrar::ProbeCommandRegistrar(const ProbeCommand& command) { commands().push_back(command); }

int main(int argc, char** argv) {
    if (argc < 2) return usage(nullptr);
    for (const ProbeCommand& command : commands()) {
        if (std::strcmp(command.name, argv[1]) == 0) {
            std::vector<std::string> args(argv + 2, argv + argc);
            return command.run(args);
        }
    }
    return usage((std::string("unknown command \"") + argv[1] + "\"").c_str());
}
