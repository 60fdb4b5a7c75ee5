/*
 * Checks the Linux platform services against the running system, and the calls that swap them for
 * test doubles. Expected values come from the kernel where it can be asked directly, such as the
 * /proc link and sysconf, and are fixed where the service reports a set answer, such as the macOS
 * version. The replacement setters take the address of an object local to the test, so each is
 * called again with nullptr before that object goes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/cpuid_provider.h"
#include "platform/proxy_provider.h"
#include "platform/system.h"

namespace {

TEST(LinuxSystemServicesTest, AnswersFromTheRunningSystem) {
    LinuxSystemServices services;
    char expected[PATH_MAX];
    // readlink adds no terminating null, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(length, 0);
    EXPECT_EQ(services.executablePath(0), std::string(expected, static_cast<size_t>(length)));
    EXPECT_EQ(services.executablePath(::getpid()), services.executablePath(0));
    // This number lies far above the highest process id Linux gives out, so no process can have
    // it.
    EXPECT_EQ(services.executablePath(0x7ffffff0), "");
    EXPECT_EQ(services.executablePath(-1), "");

    uint32_t numerator = 0, denominator = 0;
    services.timebase(numerator, denominator);
    EXPECT_EQ(numerator, 1u);
    EXPECT_EQ(denominator, 1u);
    int64_t before = services.absoluteTime();
    ::usleep(2000);
    // With a timebase of 1/1 a tick is one nanosecond, so a sleep of 2000 microseconds must add at
    // least 2000000. There is no upper bound, as a busy machine may sleep longer.
    EXPECT_GE(services.absoluteTime() - before, 2000000);

    EXPECT_EQ(services.cpuCount(), static_cast<int32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(LinuxSystemServicesTest, VersionIsAMacOSVersion) {
    LinuxSystemServices services;
    OsVersion version;
    ASSERT_TRUE(services.osVersion(version));
    EXPECT_EQ(version.major, 10);
    EXPECT_EQ(version.minor, 14);
    EXPECT_EQ(version.maintenance, 0);
    services.setReportedOsVersion({10, 9, 5});
    ASSERT_TRUE(services.osVersion(version));
    EXPECT_EQ(version.minor, 9);
    EXPECT_EQ(version.maintenance, 5);
    services.setReportedOsVersion({10, 14, 0});
}

TEST(LinuxSystemServicesTest, DesktopRequestsAreRecorded) {
    LinuxSystemServices services;
    // Only the difference is checked, so the count need not start at zero.
    int32_t before = services.foregroundRequests();
    EXPECT_EQ(services.makeForegroundApplication(), 0);
    EXPECT_EQ(services.foregroundRequests(), before + 1);
    EXPECT_EQ(services.setThreadQosClass(25, 0), 0);
    EXPECT_EQ(services.lastQosClass(), 25);
}

TEST(ReplaceableServicesTest, ReplacementAndRestore) {
    struct OldMac : LinuxSystemServices {
        bool osVersion(OsVersion& out) override {
            out = {10, 7, 0};
            return true;
        }
    } fake;
    setSystemServices(&fake);
    OsVersion version;
    ASSERT_TRUE(systemServices().osVersion(version));
    EXPECT_EQ(version.minor, 7);
    setSystemServices(nullptr);
    ASSERT_TRUE(systemServices().osVersion(version));
    // Minor version 14 instead of 7 shows that the fake no longer answers.
    EXPECT_EQ(version.minor, 14);

    struct Constant : CpuidProvider {
        CpuidRegisters query(uint32_t, uint32_t) override { return {1, 2, 3, 4}; }
    } cpu;
    setCpuidProvider(&cpu);
    EXPECT_EQ(cpuidProvider().query(1, 0).edx, 4u);
    setCpuidProvider(nullptr);
    // Compares addresses, not registers, so the result does not depend on the processor.
    EXPECT_NE(&cpuidProvider(), static_cast<CpuidProvider*>(&cpu));
}

#if defined(__x86_64__) || defined(__i386__)
TEST(NativeCpuidTest, KnownLeavesAnswerAndLeavesBeyondTheRangeAreZero) {
    NativeCpuidProvider cpu;
    CpuidRegisters vendor = cpu.query(0, 0);
    EXPECT_GE(vendor.eax, 1u);  // highest basic leaf
    EXPECT_NE(vendor.ebx | vendor.ecx | vendor.edx, 0u);
    // SSE2 is part of x86-64.
    EXPECT_NE(cpu.query(1, 0).edx & (1u << 26), 0u);
    // Intel processors answer a leaf above the range with the data of the highest basic leaf, so
    // the provider has to compare against that maximum to give zeros.
    CpuidRegisters beyond = cpu.query(vendor.eax + 1000, 0);
    EXPECT_EQ(beyond.eax | beyond.ebx | beyond.ecx | beyond.edx, 0u);
}
#endif

TEST(LinuxProxyProviderTest, NoSystemProxy) {
    LinuxProxyProvider provider;
    SystemProxySettings settings;
    // A leftover entry, to show that the call empties the settings it is given.
    settings.values["HTTPEnable"] = ProxyValue::ofNumber(1);
    ASSERT_TRUE(provider.systemProxySettings(settings));
    EXPECT_TRUE(settings.values.empty());
    EXPECT_TRUE(settings.exceptions.empty());

    std::vector<ProxyEntry> proxies;
    std::string failure = "old";
    ASSERT_TRUE(provider.proxiesForUrl("http://example.com/", proxies, failure));
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(proxies[0].type, ProxyEntry::Type::None);
    EXPECT_TRUE(failure.empty());

    EXPECT_EQ(provider.evaluateAutoConfiguration(ProxyEntry{}, "http://x/", 30).status,
              AutoConfigurationResult::Status::NoSource);
}

}  // namespace
