/*
 * Answers machine-level questions from POSIX calls and /proc, and from stored values where Linux
 * has no counterpart. The stored version is guarded by a mutex because its three fields must
 * change together, while the last class and the request counter are independent atomics. Callers
 * reach the services through a lookup that prefers an installed replacement.
 */
#include "platform/system.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::atomic<SystemServices*> replacementServices{nullptr};

// What the Linux services were asked and answer; shared by every instance.
std::mutex stateMutex;
OsVersion reportedVersion{10, 14, 0};
std::atomic<int32_t> lastQos{0};
std::atomic<int32_t> foregroundCount{0};

// readlink into a growing buffer: the target of /proc/<pid>/exe has no
// length limit we could know beforehand.
std::string readLink(const std::string& link) {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) return {};
        // readlink cuts a long target silently and adds no terminator, so only a length below the
        // buffer size proves the result whole. A target of exactly 4096 bytes fills the first
        // buffer and is read again with 8192.
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
        // Ends the doubling at 1 MiB; a target that fills even that buffer gives the same empty
        // answer as a failed read.
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string LinuxSystemServices::executablePath(pid_t pid) {
    if (pid < 0) return {};
    return readLink(pid == 0 ? std::string("/proc/self/exe") : "/proc/" + std::to_string(pid) + "/exe");
}

int64_t LinuxSystemServices::absoluteTime() {
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    // Widening the seconds first keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void LinuxSystemServices::timebase(uint32_t& numerator, uint32_t& denominator) {
    numerator = 1;
    denominator = 1;
}

int32_t LinuxSystemServices::cpuCount() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it cannot tell, which becomes 0 here.
    if (count <= 0 || count > INT32_MAX) return 0;
    return static_cast<int32_t>(count);
}

bool LinuxSystemServices::osVersion(OsVersion& out) {
    std::lock_guard<std::mutex> lock(stateMutex);
    out = reportedVersion;
    return true;
}

int32_t LinuxSystemServices::setThreadQosClass(int32_t qosClass, int32_t /*relativePriority*/) {
    // No such scheduling class here: remember the request only.
    lastQos.store(qosClass);
    return 0;
}

int32_t LinuxSystemServices::makeForegroundApplication() {
    foregroundCount.fetch_add(1);
    return 0;
}

void LinuxSystemServices::setReportedOsVersion(const OsVersion& version) {
    // Takes the same lock as osVersion(), so a reader cannot copy a half-replaced version.
    std::lock_guard<std::mutex> lock(stateMutex);
    reportedVersion = version;
}

int32_t LinuxSystemServices::lastQosClass() const { return lastQos.load(); }
int32_t LinuxSystemServices::foregroundRequests() const { return foregroundCount.load(); }

SystemServices& systemServices() {
    static LinuxSystemServices linuxServices;
    SystemServices* replacement = replacementServices.load();
    return replacement ? *replacement : linuxServices;
}

void setSystemServices(SystemServices* replacement) { replacementServices.store(replacement); }
