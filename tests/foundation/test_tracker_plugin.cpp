// The telemetry plug-in loader, seen from a process of its own: a driver
// (tests/tools/telemetry_plugin) is copied into a fresh directory, with or
// without a stand-in plug-in library beside it, and run with a chosen
// environment. Only the directory of the driver may supply the library.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

#ifndef ZYNDO_TELEMETRY_PROBE
#error "the build passes the driver's path in ZYNDO_TELEMETRY_PROBE"
#endif

namespace {

namespace fs = std::filesystem;

// The driver's "name=value" lines, with its exit status under "status".
using ProbeAnswer = std::map<std::string, std::string>;

class TelemetryPluginTest : public ::testing::Test {
protected:
    // Copies the driver into <temp>/<folder> and, when `variant` is given,
    // that build of the stand-in library beside it. Answers the driver's path.
    std::string install(const std::string& folder, const char* variant) {
        const fs::path directory = fs::path(dir_.path()) / folder;
        fs::create_directories(directory);
        const fs::path probe = directory / "telemetry_probe";
        fs::copy_file(ZYNDO_TELEMETRY_PROBE, probe);
        if (variant) {
            fs::copy_file(fs::path(ZYNDO_FAKE_TELEMETRY_DIR) / variant / "libprax_telemetry.so",
                          directory / "libprax_telemetry.so");
        }
        return probe.string();
    }

    // Runs the driver with `command` in an environment of the sanitizer
    // settings, the given variables and a work directory without settings.
    ProbeAnswer run(const std::string& probe, const char* command,
                    const std::vector<std::string>& variables = {}) {
        std::vector<std::string> environment = variables;
        environment.push_back("ZYNDO_WORK_DIR=" + dir_.file("no-work"));
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "PATH"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = probe;
        std::string argument = command;
        char* argv[] = {program.data(), argument.data(), nullptr};

        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return {};
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::chdir("/");
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        std::string output;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);

        ProbeAnswer answer;
        answer["status"] = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            size_t equals = line.find('=');
            if (equals != std::string::npos) answer[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return answer;
    }

    TempDir dir_{"telemetry_plugin"};
};

}  // namespace

TEST_F(TelemetryPluginTest, LoadsTheLibraryBesideTheModule) {
    const std::string probe = install("with", "full");
    ProbeAnswer answer = run(probe, "provider");
    EXPECT_EQ(answer["status"], "0");
    EXPECT_EQ(answer["provider"], "1");
    EXPECT_EQ(answer["usable"], "1");
    EXPECT_EQ(answer["second"], "1");
    EXPECT_EQ(answer["released"], "1");
}

TEST_F(TelemetryPluginTest, LibraryOnlyOnTheSearchPathIsNotLoaded) {
    const std::string planted = fs::path(install("planted", "full")).parent_path().string();
    const std::string probe = install("without", nullptr);
    // The loader would find the planted copy by its bare name...
    EXPECT_EQ(run(probe, "bare", {"LD_LIBRARY_PATH=" + planted})["bare"], "1");
    // ...but the tracker does not look there.
    ProbeAnswer answer = run(probe, "provider", {"LD_LIBRARY_PATH=" + planted});
    EXPECT_EQ(answer["status"], "0");
    EXPECT_EQ(answer["provider"], "0");
    EXPECT_EQ(answer["open"], "0");
    EXPECT_EQ(answer["second"], "0");

    // A missing plug-in makes initialize answer 5.
    answer = run(probe, "session", {"LD_LIBRARY_PATH=" + planted, "PRAX_SEND_ANONYMIZED_FEEDBACK=1"});
    EXPECT_EQ(answer["initialize"], "5");
}

TEST_F(TelemetryPluginTest, RequiredAndOptionalEntryPoints) {
    // Without the notice-text entry point: open but unusable, on every call.
    ProbeAnswer answer = run(install("nocopyright", "no_copyright"), "provider");
    EXPECT_EQ(answer["status"], "0");
    EXPECT_EQ(answer["provider"], "0");
    EXPECT_EQ(answer["open"], "1");
    EXPECT_EQ(answer["usable"], "0");
    EXPECT_EQ(answer["second"], "0");

    // Without the two reporter entry points: fully usable.
    answer = run(install("noreporter", "no_reporter"), "provider");
    EXPECT_EQ(answer["provider"], "1");
    EXPECT_EQ(answer["usable"], "1");
}

TEST_F(TelemetryPluginTest, TrackerSessionThroughThePlugin) {
    const std::string probe = install("session", "full");
    const std::string log = dir_.file("provider.log");
    const std::string output = dir_.file("out");
    ProbeAnswer answer = run(probe, "session",
                             {"PRAX_SEND_ANONYMIZED_FEEDBACK=1", "PRAX_FEEDBACK_WORK_DIR=" + output,
                              "FAKE_TELEMETRY_LOG=" + log});
    EXPECT_EQ(answer["status"], "0");
    EXPECT_EQ(answer["initialize"], "0");
    EXPECT_EQ(answer["event"], "0");
    EXPECT_EQ(answer["shutdown"], "0");
    const std::string expected = "init probe 1.2 77 dir=" + output +
                                 " additional=1\n"
                                 "event 0 [cat] (plain) 0 \n"
                                 "event 2 [cat] (big) 5000000000 \n"
                                 "event 3 [cat] (text) 0 hello\n"
                                 "finish\n";
    EXPECT_EQ(readWholeFile(log), expected);

    // The provider's refusal codes become the tracker's (2 gives 13, seen with
    // the local provider in test_tracker.cpp).
    struct Case {
        const char* refusal;
        const char* expected;
    } cases[] = {{"1", "12"}, {"3", "15"}, {"5", "14"}};
    for (const Case& c : cases) {
        answer = run(probe, "session",
                     {"PRAX_SEND_ANONYMIZED_FEEDBACK=1", std::string("FAKE_TELEMETRY_INIT_RESULT=") + c.refusal});
        EXPECT_EQ(answer["initialize"], c.expected) << c.refusal;
    }
}
