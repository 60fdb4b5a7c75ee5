// What the system knows about proxies, behind an interface of our own: the
// machine's proxy settings dictionary, the proxies that apply to one URL, and
// the evaluation of a proxy auto-configuration script. Proxy discovery
// (foundation/proxy.h) asks here and does all the deciding itself.
//
// The values keep the shape the macOS services hand over (a dictionary whose
// entries may be missing or of an unexpected type), so the discovery code
// can tell "not configured" from "unreadable". On Linux the provider answers
// that there is no system proxy; tests install a fake with
// setProxyProvider() to reach the other answers.
//
// Lowest layer: uses only the C++ library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One value of a settings dictionary.
struct ProxyValue {
    enum class Kind { Absent, Number, Text, Other };
    Kind kind = Kind::Absent;
    int64_t number = 0;  // Kind::Number
    std::string text;    // Kind::Text (UTF-8)

    static ProxyValue ofNumber(int64_t value) { return {Kind::Number, value, {}}; }
    static ProxyValue ofText(std::string value) { return {Kind::Text, 0, std::move(value)}; }
    // Present, but of a type that cannot be read as text or number.
    static ProxyValue unreadable() { return {Kind::Other, 0, {}}; }
    bool isPresent() const noexcept { return kind != Kind::Absent; }
};

// The system proxy settings: the keys "HTTPEnable", "HTTPProxy", "HTTPPort",
// "HTTPSEnable", "HTTPSProxy", "HTTPSPort", "FTPEnable", "FTPProxy",
// "FTPPort", and the bypass entries of "ExceptionsList" in order.
struct SystemProxySettings {
    std::map<std::string, ProxyValue> values;
    std::vector<ProxyValue> exceptions;

    // The value under `key`; an Absent value when there is none.
    ProxyValue value(const std::string& key) const {
        auto found = values.find(key);
        return found == values.end() ? ProxyValue{} : found->second;
    }
};

// One entry of a list of proxies for a URL.
struct ProxyEntry {
    enum class Type {
        Missing,                  // the entry names no type
        None,                     // a direct connection
        Http,
        Https,
        Socks,
        Ftp,
        AutoConfigurationUrl,     // `autoConfiguration` holds the script's URL
        AutoConfigurationScript,  // `autoConfiguration` holds the script
        Other,
    };
    Type type = Type::Missing;
    ProxyValue host;
    ProxyValue port;
    ProxyValue autoConfiguration;
};

// The outcome of evaluating an auto-configuration script for a URL.
struct AutoConfigurationResult {
    enum class Status {
        Answered,  // `proxies` holds the script's answer
        NoSource,  // the evaluation could not be started
        Failed,    // the script or its download failed
        TimedOut,  // no answer within the time given
    };
    Status status = Status::NoSource;
    std::vector<ProxyEntry> proxies;
};

class ProxyProvider {
public:
    virtual ~ProxyProvider() = default;

    // The machine's proxy settings. False (with `out` untouched) when they
    // cannot be obtained.
    virtual bool systemProxySettings(SystemProxySettings& out) = 0;

    // The proxies that apply to `url`, in the order to try them. False when
    // the URL or the settings cannot be used; `failure` then says which step
    // failed.
    virtual bool proxiesForUrl(const std::string& url, std::vector<ProxyEntry>& proxies,
                               std::string& failure) = 0;

    // Evaluates the auto-configuration entry `entry` for `url`, waiting at
    // most `timeoutSeconds`. Blocks the calling thread meanwhile.
    virtual AutoConfigurationResult evaluateAutoConfiguration(const ProxyEntry& entry, const std::string& url,
                                                              int32_t timeoutSeconds) = 0;
};

// The Linux answers: no system proxy. systemProxySettings gives an empty
// dictionary, proxiesForUrl a direct connection (one entry of type None),
// evaluateAutoConfiguration NoSource.
class LinuxProxyProvider : public ProxyProvider {
public:
    bool systemProxySettings(SystemProxySettings& out) override;
    bool proxiesForUrl(const std::string& url, std::vector<ProxyEntry>& proxies, std::string& failure) override;
    AutoConfigurationResult evaluateAutoConfiguration(const ProxyEntry& entry, const std::string& url,
                                                      int32_t timeoutSeconds) override;
};

// The provider in force: the Linux one unless a replacement is installed.
ProxyProvider& proxyProvider();

// Installs `replacement` (not owned; must outlive its use); null restores the
// Linux provider.
void setProxyProvider(ProxyProvider* replacement);
