// The machine-level services the foundation asks of the operating system:
// the executable of a process, the monotonic clock and its timebase, the CPU
// count, the operating-system version, and the requests that only mean
// something to a desktop session (thread quality-of-service class, becoming a
// foreground application).
//
// The product targets macOS; on Linux, LinuxSystemServices answers as noted
// on each call. Tests replace the services in-process with
// setSystemServices() (usually a subclass of LinuxSystemServices that
// overrides one answer); nothing here reads the environment to decide.
//
// This is the lowest layer: it uses only the C++ and POSIX libraries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// A macOS version: major.minor.maintenance.
struct OsVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t maintenance = 0;
};

class SystemServices {
public:
    virtual ~SystemServices() = default;

    // The absolute path of process `pid`'s executable (0 = this process);
    // "" when it cannot be read (no such process, no access).
    virtual std::string executablePath(pid_t pid) = 0;

    // Monotonic clock ticks; ticks * numerator / denominator = nanoseconds.
    virtual int64_t absoluteTime() = 0;
    virtual void timebase(uint32_t& numerator, uint32_t& denominator) = 0;

    // Available CPUs; 0 or less when the system does not say.
    virtual int32_t cpuCount() = 0;

    // The operating-system version the installer compares with macOS
    // releases (launchd and firewall decisions). False when unknown.
    virtual bool osVersion(OsVersion& out) = 0;

    // Sets the calling thread's quality-of-service class (macOS class values:
    // 25 user-initiated, 21 default, 17 utility). Answers 0 on success.
    virtual int32_t setThreadQosClass(int32_t qosClass, int32_t relativePriority) = 0;

    // Makes the process a foreground application with a menu bar and brings
    // it to the front. Answers the system's status, 0 on success.
    virtual int32_t makeForegroundApplication() = 0;
};

// The Linux answers:
//  executablePath   readlink of /proc/self/exe or /proc/<pid>/exe
//  absoluteTime     clock_gettime(CLOCK_MONOTONIC) in nanoseconds, timebase 1/1
//  cpuCount         sysconf(_SC_NPROCESSORS_ONLN)
//  osVersion        a macOS version, 10.14.0 unless set otherwise (never the
//                   Linux kernel's: callers compare it with macOS releases)
//  setThreadQosClass, makeForegroundApplication
//                   record the request (see the counters) and answer 0
class LinuxSystemServices : public SystemServices {
public:
    std::string executablePath(pid_t pid) override;
    int64_t absoluteTime() override;
    void timebase(uint32_t& numerator, uint32_t& denominator) override;
    int32_t cpuCount() override;
    bool osVersion(OsVersion& out) override;
    int32_t setThreadQosClass(int32_t qosClass, int32_t relativePriority) override;
    int32_t makeForegroundApplication() override;

    // The version osVersion answers.
    void setReportedOsVersion(const OsVersion& version);

    // What was requested so far (for diagnostics and tests).
    int32_t lastQosClass() const;
    int32_t foregroundRequests() const;
};

// The services in force: the Linux ones unless a replacement is installed.
SystemServices& systemServices();

// Installs `replacement` (not owned; must outlive its use) for the whole
// process; null restores the Linux services. Not meant to race with callers.
void setSystemServices(SystemServices* replacement);
