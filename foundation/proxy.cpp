/*
 * Works out proxy addresses in two stages, a per-URL lookup and a process-wide result shared by
 * all callers. The lookup walks the system's proxy list for the URL and counts only if an
 * auto-configuration entry in it was evaluated. Otherwise control falls to a cache behind a mutex,
 * filled from environment variables or, when none of those has a value, from the system settings.
 * Callers get copies of the cached strings, so a later refresh does not alter results already
 * handed out.
 */
#include "foundation/proxy.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// How long an auto-configuration script may take.
constexpr int32_t kAutoConfigurationTimeoutSeconds = 30;

// The longest proxy host taken from the system settings.
constexpr size_t kMaxProxyHostLength = 1023;

// The mutex guards both other members; it stays locked during a build and while the result is
// copied out.
struct ProxyCache {
    std::mutex mutex;
    // Means that a build was attempted, not that it succeeded.
    bool built = false;
    ProxySettings settings;
};

// The function-local static is constructed on first call, and the language makes that safe when
// several threads arrive at once.
ProxyCache& proxyCache() {
    static ProxyCache cache;
    return cache;
}

// The variable's text when it is set and not empty; null otherwise.
RefString environmentText(const char* name) {
    const char* text = std::getenv(name);
    // RefString copies the text, so the result does not depend on the environment's own storage.
    return text && *text ? RefString(text) : RefString();
}

// `upper` (unless skipped), else `lower`.
RefString proxyVariable(const char* upper, const char* lower, bool skipUpper) {
    RefString value = skipUpper ? RefString() : environmentText(upper);
    return value.empty() ? environmentText(lower) : value;
}

// For "a, b" the comma ends "a", the blank at index 2 gives an empty part that is dropped, and the
// last part is "b". The parts are copies and do not refer to `text`.
std::vector<RefString> splitBypassList(std::string_view text) {
    std::vector<RefString> parts;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find_first_of(", \t", position);
        if (end == std::string_view::npos) end = text.size();
        if (end > position) parts.emplace_back(text.substr(position, end - position));
        // After the last part this is one past the size, which ends the loop.
        position = end + 1;
    }
    return parts;
}

// Builds the process-wide settings into `cache` (already locked).
bool buildProcessSettings(ProxyCache& cache, ErrorChain& err) {
    static const char* const context = "getSystemProxySettings";
    // Set before anything can fail, so a failed build is not repeated on each call; only a refresh
    // tries again.
    cache.built = true;
    cache.settings.clear();

    // A CGI program gets request headers as HTTP_* variables, so a client
    // could name HTTP_PROXY; the lower-case name cannot come from a header.
    const char* requestMethod = std::getenv("REQUEST_METHOD");
    // An empty REQUEST_METHOD counts as unset, so HTTP_PROXY is still read then.
    const bool inRequest = requestMethod && *requestMethod;
    RefString http = proxyVariable("HTTP_PROXY", "http_proxy", inRequest);
    RefString https = proxyVariable("HTTPS_PROXY", "https_proxy", false);
    RefString ftp = proxyVariable("FTP_PROXY", "ftp_proxy", false);
    RefString noProxy = proxyVariable("NO_PROXY", "no_proxy", false);

    // A single variable is enough to keep the system settings out: with only NO_PROXY set, the
    // three addresses stay null. The two sources are never mixed.
    if (http.empty() && https.empty() && ftp.empty() && noProxy.empty()) {
        SystemProxySettings system;
        if (!proxyProvider().systemProxySettings(system)) {
            makeError(err, context, -1, "Failed to obtain proxy settings from the system.");
            return false;
        }
        ErrorChain gathered;
        struct Keys {
            const char* enable;
            const char* host;
            const char* port;
            RefString* out;
        };
        const Keys keys[] = {{"HTTPEnable", "HTTPProxy", "HTTPPort", &http},
                             {"HTTPSEnable", "HTTPSProxy", "HTTPSPort", &https},
                             {"FTPEnable", "FTPProxy", "FTPPort", &ftp}};
        // Each protocol gets its own error chain, so a bad entry for one does not stop the others
        // from being read and reported.
        for (const Keys& key : keys) {
            ErrorChain one;
            if (!parseProxyFromDict(system, key.enable, key.host, key.port, *key.out, one)) {
                copyErrorChain(gathered, one);
            }
        }
        std::string joined;
        for (size_t i = 0; i < system.exceptions.size(); ++i) {
            if (i) joined += ',';
            const ProxyValue& entry = system.exceptions[i];
            if (entry.kind != ProxyValue::Kind::Text) {
                pushError(gathered, context, -1,
                          "Failed to obtain the proxy bypass address at index %d from the proxy settings.",
                          static_cast<int>(i + 1));
                continue;
            }
            joined += entry.text;
        }
        // With no exceptions `noProxy` stays null instead of becoming an empty text.
        if (!joined.empty()) noProxy = RefString(std::string_view(joined));
        // One error rejects the whole set: the addresses read so far are still in local variables,
        // and the cached settings remain cleared.
        if (gathered) {
            err = std::move(gathered);
            return false;
        }
    }

    ProxySettings& settings = cache.settings;
    settings.http = http;
    settings.https = https;
    settings.ftp = ftp;
    // With an address missing, those found are still stored, but the source stays 0 and the bypass
    // list stays empty.
    if (!http.empty() && !https.empty() && !ftp.empty()) {
        settings.noProxy = noProxy;
        settings.bypassList = splitBypassList(noProxy.view());
        settings.source = 1;
    }
    return true;
}

}  // namespace

void ProxySettings::clear() {
    source = 0;
    // Releasing drops only this object's references; copies held elsewhere keep their text.
    http.release();
    https.release();
    ftp.release();
    noProxy.release();
    bypassList.clear();
}

bool getAutoConfigProxyMac(ProxySettings& result, const char* url, int64_t urlLength, int32_t refresh,
                           ErrorChain& err) {
    result.clear();

    if (url && urlLength > 0) {
        size_t length = 0;
        while (static_cast<int64_t>(length) < urlLength && url[length]) ++length;
        // Built from the counted length, because `url` need not be terminated within `urlLength`
        // bytes.
        const std::string address(url, length);
        std::vector<ProxyEntry> proxies;
        std::string failure;
        RefString proxy;
        bool found = false;
        ErrorChain ignored;  // per-URL failures only make the process-wide result apply
        // A plain proxy entry may fill `proxy` but leaves `found` false, so the process-wide
        // result still applies.
        if (proxyProvider().proxiesForUrl(address, proxies, failure) &&
            runPacRunLoop(proxies, address, proxy, found, 1, ignored) && found) {
            if (!proxy.empty()) {
                result.http = proxy;
                result.https = proxy;
                result.ftp = proxy;
                result.source = 2;
            }
            // Found without a proxy: the script answered a direct connection.
            return true;
        }
    }

    ProxyCache& cache = proxyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (refresh != 0 || !cache.built) {
        // On failure `result` is still as cleared at the start.
        if (!buildProcessSettings(cache, err)) return false;
    }
    result.source = cache.settings.source;
    result.http = cache.settings.http;
    result.https = cache.settings.https;
    result.ftp = cache.settings.ftp;
    result.noProxy = cache.settings.noProxy;
    result.bypassList = cache.settings.bypassList;
    return true;
}

bool parseProxyFromDict(const SystemProxySettings& settings, const char* enableKey, const char* hostKey,
                        const char* portKey, RefString& out, ErrorChain& err) {
    static const char* const context = "parseProxyFromDict";
    ProxyValue enable = settings.value(enableKey);
    if (!enable.isPresent()) return true;
    if (enable.kind != ProxyValue::Kind::Number || enable.number < INT32_MIN || enable.number > INT32_MAX) {
        makeError(err, context, -1, "Failed to obtain proxy enable flag from the settings.");
        return false;
    }
    // Tested before host and port are read, so malformed values of a disabled proxy cause no
    // error.
    if (enable.number == 0) return true;

    ProxyValue host = settings.value(hostKey);
    ProxyValue port = settings.value(portKey);
    if (!host.isPresent() || !port.isPresent()) return true;
    // RefString ends a text at its first NUL, so an embedded one would cut off the port.
    if (host.kind != ProxyValue::Kind::Text || host.text.size() > kMaxProxyHostLength ||
        host.text.find('\0') != std::string::npos) {
        makeError(err, context, -1, "Failed to obtain proxy address from the settings.");
        return false;
    }
    if (port.kind != ProxyValue::Kind::Number || port.number < 0 || port.number > 65535) {
        makeError(err, context, -1, "Failed to obtain proxy port from the settings.");
        return false;
    }
    out = RefString(std::string_view(host.text + ":" + std::to_string(port.number)));
    return true;
}

bool runPacRunLoop(const std::vector<ProxyEntry>& proxies, const std::string& url, RefString& proxy, bool& found,
                   int32_t allowAutoConfiguration, ErrorChain& err) {
    static const char* const context = "runPacRunLoop";
    for (const ProxyEntry& entry : proxies) {
        switch (entry.type) {
            case ProxyEntry::Type::Missing:
                continue;
            case ProxyEntry::Type::AutoConfigurationUrl:
            case ProxyEntry::Type::AutoConfigurationScript: {
                if (!allowAutoConfiguration) continue;
                AutoConfigurationResult answer;
                // Without a text value nothing is evaluated, and the default status of `answer`
                // decides below.
                if (entry.autoConfiguration.kind == ProxyValue::Kind::Text) {
                    answer = proxyProvider().evaluateAutoConfiguration(entry, url, kAutoConfigurationTimeoutSeconds);
                }
                switch (answer.status) {
                    case AutoConfigurationResult::Status::NoSource:
                        makeError(err, context, -1, "Failed to create proxy auto-configuration runloop source");
                        return false;
                    case AutoConfigurationResult::Status::Failed:
                        makeError(err, context, -1, "Proxy auto-configuration script evaluation failed");
                        return false;
                    case AutoConfigurationResult::Status::TimedOut:
                        makeError(err, context, -1, "Proxy auto-configuration script returned no result (timed out)");
                        return false;
                    case AutoConfigurationResult::Status::Answered:
                        break;
                }
                // Set before the answer is walked, so an answer that is empty or names a direct
                // connection still counts as found.
                found = true;
                // Passing 0 skips auto-configuration entries in the answer, which limits the
                // recursion to one level.
                return runPacRunLoop(answer.proxies, url, proxy, found, 0, err);
            }
            // A direct connection ends the walk even when proxies follow it in the list.
            case ProxyEntry::Type::None:
                proxy.release();
                return true;
            default: {
                RefString address = formatProxyUrl(entry);
                if (!address.empty()) {
                    proxy = address;
                    return true;
                }
                // Without a usable host the next entry gets its turn.
                continue;
            }
        }
    }
    // A list that runs out is no error; `proxy` keeps the value it came with.
    return true;
}

RefString formatProxyUrl(const ProxyEntry& entry) {
    if (entry.type == ProxyEntry::Type::Missing || entry.type == ProxyEntry::Type::None) return RefString();
    if (entry.host.kind != ProxyValue::Kind::Text || entry.host.text.empty()) return RefString();
    std::string address = entry.type == ProxyEntry::Type::Socks ? "socks5://" : "http://";
    address += entry.host.text;
    if (entry.port.kind == ProxyValue::Kind::Number && entry.port.number > 0 && entry.port.number <= INT32_MAX) {
        address += ':';
        address += std::to_string(entry.port.number);
    }
    return RefString(std::string_view(address));
}
