/*
 * Gives fixed answers that amount to a direct connection, and holds the process-wide choice of
 * provider. The lookup reads an atomic pointer each time and uses the built-in instance while it
 * is null.
 */
#include "platform/proxy_provider.h"

#include <atomic>

bool LinuxProxyProvider::systemProxySettings(SystemProxySettings& out) {
    // Clears what an earlier call left in the caller's object; true with an empty dictionary means
    // nothing is configured, not that reading failed.
    out = SystemProxySettings{};
    return true;
}

bool LinuxProxyProvider::proxiesForUrl(const std::string& /*url*/, std::vector<ProxyEntry>& proxies,
                                       std::string& failure) {
    failure.clear();
    ProxyEntry direct;
    direct.type = ProxyEntry::Type::None;
    // Replaces the caller's list rather than appending to it.
    proxies.assign(1, direct);
    return true;
}

AutoConfigurationResult LinuxProxyProvider::evaluateAutoConfiguration(const ProxyEntry& /*entry*/,
                                                                      const std::string& /*url*/,
                                                                      int32_t /*timeoutSeconds*/) {
    return {AutoConfigurationResult::Status::NoSource, {}};
}

namespace {
std::atomic<ProxyProvider*> replacementProxyProvider{nullptr};
}

ProxyProvider& proxyProvider() {
    static LinuxProxyProvider linuxProvider;
    ProxyProvider* replacement = replacementProxyProvider.load();
    return replacement ? *replacement : linuxProvider;
}

void setProxyProvider(ProxyProvider* replacement) { replacementProxyProvider.store(replacement); }
