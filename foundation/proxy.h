// Proxy discovery: which HTTP, HTTPS and FTP proxies the installer uses, and
// which hosts bypass them.
//
// Given a URL, the system is asked first which proxies apply to it (running a
// proxy auto-configuration script when the system names one). Without a URL,
// or when that gives no answer, a process-wide result applies: the proxy
// environment variables or, when none is set, the system proxy settings. The
// predefined proxy variables of the installer read the process-wide result.
//
// What the system knows comes through platform/proxy_provider.h; all the
// deciding is done here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "platform/proxy_provider.h"

struct ProxySettings {
    // 0: no complete result; 1: process-wide settings with an HTTP, an HTTPS
    // and an FTP proxy; 2: the auto-configuration answer for a given URL.
    int32_t source = 0;
    // Proxy addresses, null when unknown. From the environment as they are;
    // from the system settings "host:port"; from auto-configuration
    // "http://host[:port]" or "socks5://host[:port]".
    RefString http;
    RefString https;
    RefString ftp;
    // The bypass list as text, and split at commas, blanks and tabs with
    // empty parts dropped.
    RefString noProxy;
    std::vector<RefString> bypassList;

    // Source 0, the texts released, the bypass list emptied.
    void clear();
};

// The proxies for `url` (at most `urlLength` bytes, stopping at a NUL;
// a null URL or a length of 0 means none), else the process-wide result.
// Per-URL failures are not reported: they make the process-wide result
// apply. The process-wide result is built on first use and again when
// `refresh` is non-zero, from HTTP_PROXY, HTTPS_PROXY, FTP_PROXY and NO_PROXY
// (each replaced by its lower-case name when unset or empty; HTTP_PROXY is
// ignored while REQUEST_METHOD is set, as in a CGI program, where a request
// header could set it) or, when none of them gives a value, from the system
// settings. A failure to build it is returned (errors of context
// "getSystemProxySettings" and "parseProxyFromDict"), `result` stays empty,
// and later calls without refresh answer the empty result without error.
[[nodiscard]] bool getAutoConfigProxyMac(ProxySettings& result, const char* url, int64_t urlLength, int32_t refresh,
                                         ErrorChain& err);

// One proxy of the system settings: nothing when `enableKey` is missing or 0,
// or when the host or the port is missing; otherwise `out` becomes
// "host:port". Errors (context "parseProxyFromDict", code -1): an enable flag
// that is not a 32-bit number, a host that is not text (or is longer than
// 1023 bytes), a port that is not a number from 0 to 65535.
[[nodiscard]] bool parseProxyFromDict(const SystemProxySettings& settings, const char* enableKey, const char* hostKey,
                                      const char* portKey, RefString& out, ErrorChain& err);

// Walks a list of proxies for `url` in order: an auto-configuration entry
// (only while `allowAutoConfiguration` is non-zero) is evaluated for at most
// 30 seconds, sets `found` and its answer is walked instead (without further
// auto-configuration); a direct-connection entry releases `proxy` and ends
// the walk; any other entry with an address sets `proxy` and ends it.
// Errors (context "runPacRunLoop", code -1): "Failed to create proxy
// auto-configuration runloop source", "Proxy auto-configuration script
// evaluation failed", "Proxy auto-configuration script returned no result
// (timed out)".
[[nodiscard]] bool runPacRunLoop(const std::vector<ProxyEntry>& proxies, const std::string& url, RefString& proxy,
                                 bool& found, int32_t allowAutoConfiguration, ErrorChain& err);

// "socks5://host[:port]" for a SOCKS proxy, "http://host[:port]" for any
// other type; the port only when it is above 0. Null for no type, a direct
// connection, or a missing or empty host.
RefString formatProxyUrl(const ProxyEntry& entry);
