// The memory of an unpack-only run of the installer executable depends on the
// files in flight, not on the payload: a payload many times larger, with
// files far above the size a run holds whole, peaks no higher than a small
// one. Peak memory is the rusage that wait4 reports for the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/bulk_payload.h"

namespace {

const std::string kInstaller = ZYNDO_INSTALLER;

// Writes the bulk payload in a child process, so that this process (whose
// size a later child starts from) never holds its content.
bool writeInChild(const std::string& directory, const BulkPayloadShape& shape) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        try {
            (void)writeBulkPayload(directory, shape);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct UnpackRun {
    int status = -1;
    long peakKilobytes = 0;
};

// Unpacks `image` into `destination` and answers the exit status and the
// peak memory of the run.
UnpackRun unpack(const std::string& image, const std::string& destination, const std::string& logs) {
    std::vector<std::string> words = {kInstaller, "-gui=0", "-bin=" + image, "-unpackInstall=" + destination};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    UnpackRun run;
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        for (const char* name : {"ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR", "DISPLAY", "WAYLAND_DISPLAY"})
            ::unsetenv(name);
        ::setenv("ZYNDO_INSTALLER_LOG_DIRECTORY", logs.c_str(), 1);
        // Under the address sanitizer freed blocks are held back for a while;
        // a small quarantine keeps that from standing in for the run's own
        // memory.
        std::string sanitizer = ::getenv("ASAN_OPTIONS") != nullptr ? ::getenv("ASAN_OPTIONS") : "";
        sanitizer += std::string(sanitizer.empty() ? "" : ":") + "quarantine_size_mb=4";
        ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
        const int quiet = ::open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            ::dup2(quiet, 0);
            ::dup2(quiet, 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

}  // namespace

TEST(UnpackMemory, LargePayloadPeaksNoHigherThanASmallOne) {
    TempDir dir("zyndo-unpack-memory");
    // The small files of both have the same sizes; the large payload has
    // five times as many and three files of 16 MiB, far above the size a run
    // holds whole.
    BulkPayloadShape small;
    small.totalBytes = 4 << 20;
    small.fileCount = 40;
    small.tarball = false;
    BulkPayloadShape large = small;
    large.totalBytes = 20 << 20;
    large.fileCount = 200;
    large.largeFiles = 3;
    large.largeFileBytes = 16 << 20;
    const std::string smallDir = dir.path() + "/small";
    const std::string largeDir = dir.path() + "/large";
    std::filesystem::create_directories(smallDir);
    std::filesystem::create_directories(largeDir);
    ASSERT_TRUE(writeInChild(smallDir, small));
    ASSERT_TRUE(writeInChild(largeDir, large));
    const long imageKilobytes = static_cast<long>(std::filesystem::file_size(largeDir + "/payload.ibin") / 1024);

    const std::string logs = dir.path() + "/logs";
    std::filesystem::create_directories(logs);
    const UnpackRun smallRun = unpack(smallDir + "/payload.ibin", dir.path() + "/small-out", logs);
    ASSERT_EQ(smallRun.status, 0);
    const UnpackRun largeRun = unpack(largeDir + "/payload.ibin", dir.path() + "/large-out", logs);
    ASSERT_EQ(largeRun.status, 0);

    // Every file arrived whole, the large ones too.
    for (const std::string& relative : {std::string("large/large0.bin"), std::string("large/large2.bin")}) {
        EXPECT_EQ(readWholeFile(dir.path() + "/large-out/" + relative), readWholeFile(largeDir + "/tree/files/" + relative))
            << relative;
    }
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/large-out/large/large1.bin"), uint64_t{16} << 20);

    // A run that mapped the image whole or held a large file whole would
    // peak higher by tens of megabytes (the image alone is over 30 MB).
    const long growth = largeRun.peakKilobytes - smallRun.peakKilobytes;
    EXPECT_GT(imageKilobytes, 30 * 1024);
    EXPECT_LT(growth, 12 * 1024) << "small run " << smallRun.peakKilobytes << " KB, large run "
                                  << largeRun.peakKilobytes << " KB";
}
