// actionsprobe: a command-line driver of the installation actions for the
// tests. Besides the commands main handles itself, each area adds its
// commands to a table from a file of its own (ACTIONSPROBE_COMMAND); main
// looks the command word up there when it does not know it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProbeCommand {
    const char* name;   // first argument
    const char* usage;  // the rest of the command line, for the usage text
    // Arguments after the name; answers the exit status.
    int (*run)(const std::vector<std::string>& args);
};

class LinuxInstaller;
// The installer main set up (options such as --fileTree applied).
LinuxInstaller& probeInstaller();

// Adds a command at start-up.
struct ProbeCommandRegistrar {
    explicit ProbeCommandRegistrar(const ProbeCommand& command);
};

#define ACTIONSPROBE_CONCAT2(a, b) a##b
#define ACTIONSPROBE_CONCAT(a, b) ACTIONSPROBE_CONCAT2(a, b)
#define ACTIONSPROBE_COMMAND(name, usage, function) \
    static const ProbeCommandRegistrar ACTIONSPROBE_CONCAT(probeCommand, __LINE__)(ProbeCommand{name, usage, function})
