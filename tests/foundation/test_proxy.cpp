/*
 * Checks how proxy settings are worked out from environment variables, from the system settings
 * and, for a given URL, from an auto-configuration script. A fake provider plays the system: a
 * test fills its fields, calls getAutoConfigProxyMac or runPacRunLoop, then looks at the result,
 * the error chain and the fake's counters. The environment, the installed provider and the cached
 * result belong to the whole process, so the fixture clears the variables and installs the fake
 * before a test and undoes both afterwards. The cache outlives a test, so a test that needs a
 * rebuilt result passes 1 as the refresh argument.
 */
#include "foundation/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// REQUEST_METHOD names no proxy but is listed because its presence changes whether HTTP_PROXY
// counts; left set by the calling shell, it would alter the results. The fixture's saved_ runs
// parallel to this array by index.
const char* const kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "FTP_PROXY",
                                       "ftp_proxy",  "NO_PROXY",   "no_proxy",    "REQUEST_METHOD"};

// The system as the test wants it.
class FakeProxyProvider : public ProxyProvider {
public:
    // When false, the read fails and leaves the caller's settings untouched. The attempt is still
    // counted in settingsReads.
    bool settingsAvailable = true;
    SystemProxySettings settings;
    int settingsReads = 0;

    bool urlUsable = true;
    std::vector<ProxyEntry> urlProxies;
    // Recorded before the urlUsable check, so a refused URL shows up here too.
    std::string lastUrl;

    // The same answer is given whichever entry is evaluated, so scriptRuns is what reveals an
    // unwanted second evaluation.
    AutoConfigurationResult scriptAnswer;
    int scriptRuns = 0;

    bool systemProxySettings(SystemProxySettings& out) override {
        ++settingsReads;
        if (settingsAvailable) out = settings;
        return settingsAvailable;
    }
    bool proxiesForUrl(const std::string& url, std::vector<ProxyEntry>& proxies, std::string& failure) override {
        lastUrl = url;
        if (!urlUsable) {
            failure = "Failed to create CFURL from URL";
            return false;
        }
        proxies = urlProxies;
        return true;
    }
    AutoConfigurationResult evaluateAutoConfiguration(const ProxyEntry&, const std::string&, int32_t) override {
        ++scriptRuns;
        return scriptAnswer;
    }
};

// A null host or a negative port leaves that field as ProxyEntry built it, which is how the tests
// make incomplete entries. Port 0 is not negative, so it is stored as a real number.
ProxyEntry entry(ProxyEntry::Type type, const char* host = nullptr, int64_t port = -1) {
    ProxyEntry e;
    e.type = type;
    if (host) e.host = ProxyValue::ofText(host);
    if (port >= 0) e.port = ProxyValue::ofNumber(port);
    return e;
}

ProxyEntry autoConfiguration() {
    ProxyEntry e;
    e.type = ProxyEntry::Type::AutoConfigurationUrl;
    e.autoConfiguration = ProxyValue::ofText("http://wpad/proxy.pac");
    return e;
}

// The prefix forms the dictionary keys: "HTTP" gives HTTPEnable, HTTPProxy and HTTPPort. Existing
// values are overwritten, so a second call with the same prefix changes the entry.
void enableProxy(SystemProxySettings& settings, const std::string& prefix, const char* host, int64_t port) {
    settings.values[prefix + "Enable"] = ProxyValue::ofNumber(1);
    settings.values[prefix + "Proxy"] = ProxyValue::ofText(host);
    settings.values[prefix + "Port"] = ProxyValue::ofNumber(port);
}

class ProxyTest : public ::testing::Test {
protected:
    // Each value is copied into a std::string before unsetenv, because the pointer from getenv
    // need not stay valid after the environment changes. An unset variable is kept as nullopt,
    // apart from one set to empty text.
    void SetUp() override {
        for (const char* name : kProxyVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        setProxyProvider(&fake_);
    }
    // The provider is taken out first because fake_ is a member of the fixture and is destroyed
    // with it; a pointer left installed would dangle in later tests.
    void TearDown() override {
        setProxyProvider(nullptr);
        for (size_t i = 0; i < std::size(kProxyVariables); ++i) {
            if (saved_[i]) {
                ::setenv(kProxyVariables[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kProxyVariables[i]);
            }
        }
    }
    // The process-wide result, rebuilt.
    ProxySettings fresh() {
        ProxySettings result;
        ErrorChain err;
        // A null URL with length 0 asks for the process-wide result, and 1 forces the rebuild. The
        // message is streamed when the check fails, and head() is read only if the chain holds an
        // error.
        EXPECT_TRUE(getAutoConfigProxyMac(result, nullptr, 0, 1, err)) << (err ? err.head()->message : "");
        return result;
    }

    FakeProxyProvider fake_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(ProxyTest, EnvironmentPrecedence) {
    // A null pointer in an expected field means the result string must be null, not merely empty.
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> variables;
        int32_t source;
        const char* http;
        const char* https;
        const char* ftp;
        const char* noProxy;
    };
    // The source column is 1 in the row that sets all three proxies and a bypass list, and 0 in
    // the others. In a CGI process a request's Proxy header arrives as HTTP_PROXY, so with
    // REQUEST_METHOD set that name is skipped while http_proxy and FTP_PROXY still count. The last
    // row ends with nothing stored, yet the system settings are not consulted either.
    const Case cases[] = {
        {"upper-case names",
         {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}, {"FTP_PROXY", "f:3"}, {"NO_PROXY", "localhost, 127.0.0.1"}},
         1, "h:1", "s:2", "f:3", "localhost, 127.0.0.1"},
        {"only https_proxy", {{"https_proxy", "s:2"}}, 0, nullptr, "s:2", nullptr, nullptr},
        {"upper wins over lower", {{"HTTP_PROXY", "upper"}, {"http_proxy", "lower"}}, 0, "upper", nullptr, nullptr,
         nullptr},
        {"empty upper gives way", {{"HTTP_PROXY", ""}, {"http_proxy", "lower"}}, 0, "lower", nullptr, nullptr, nullptr},
        {"CGI request ignores HTTP_PROXY",
         {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "header"}, {"http_proxy", "lower"}},
         0, "lower", nullptr, nullptr, nullptr},
        {"CGI request without lower name", {{"REQUEST_METHOD", "POST"}, {"HTTP_PROXY", "header"}, {"FTP_PROXY", "f"}},
         0, nullptr, nullptr, "f", nullptr},
        {"bypass list alone is not stored", {{"no_proxy", "a,b"}}, 0, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Variables set by one row would otherwise carry over into the next.
        for (const char* name : kProxyVariables) ::unsetenv(name);
        for (const auto& [name, value] : c.variables) ::setenv(name, value, 1);
        fake_.settingsReads = 0;
        ProxySettings result = fresh();
        EXPECT_EQ(result.source, c.source) << c.label;
        // Null is checked on its own because a RefString compares null and empty text as equal, so
        // the equality check below could not tell them apart.
        EXPECT_EQ(result.http.isNull(), c.http == nullptr) << c.label;
        EXPECT_EQ(result.http, c.http) << c.label;
        EXPECT_EQ(result.https, c.https) << c.label;
        EXPECT_EQ(result.ftp, c.ftp) << c.label;
        EXPECT_EQ(result.noProxy, c.noProxy) << c.label;
        EXPECT_EQ(fake_.settingsReads, 0) << c.label << ": the system settings are read only without variables";
    }
    // The first case's bypass list.
    for (const char* name : kProxyVariables) ::unsetenv(name);
    ::setenv("HTTP_PROXY", "h", 1);
    ::setenv("HTTPS_PROXY", "s", 1);
    ::setenv("FTP_PROXY", "f", 1);
    ::setenv("NO_PROXY", "localhost, 127.0.0.1", 1);
    ProxySettings result = fresh();
    // Stops the test here on a wrong size, since the lines below index the list. The text is split
    // at the comma and the blank after it is dropped.
    ASSERT_EQ(result.bypassList.size(), 2u);
    EXPECT_EQ(result.bypassList[0], "localhost");
    EXPECT_EQ(result.bypassList[1], "127.0.0.1");
}

TEST_F(ProxyTest, SystemSettingsWhenNoVariableIsSet) {
    enableProxy(fake_.settings, "HTTP", "h", 8080);
    ProxySettings result = fresh();
    EXPECT_EQ(fake_.settingsReads, 1);
    EXPECT_EQ(result.source, 0);
    EXPECT_EQ(result.http, "h:8080");
    EXPECT_TRUE(result.https.isNull());

    // Replaces the 8080 entry. 50000 is a valid port above 32767, so it would turn negative if it
    // passed through a signed 16-bit number.
    enableProxy(fake_.settings, "HTTP", "h", 50000);
    enableProxy(fake_.settings, "HTTPS", "s", 443);
    enableProxy(fake_.settings, "FTP", "f", 21);
    fake_.settings.exceptions = {ProxyValue::ofText("*.local"), ProxyValue::ofText("169.254/16")};
    result = fresh();
    EXPECT_EQ(result.source, 1);
    EXPECT_EQ(result.http, "h:50000");
    EXPECT_EQ(result.https, "s:443");
    EXPECT_EQ(result.ftp, "f:21");
    // The exceptions are joined with a bare comma, whereas a NO_PROXY text is kept as written,
    // blanks included.
    EXPECT_EQ(result.noProxy, "*.local,169.254/16");
    EXPECT_EQ(result.bypassList.size(), 2u);

    // Disabled or incomplete entries give nothing, without error.
    fake_.settings.values["HTTPSEnable"] = ProxyValue::ofNumber(0);
    // The enable flag and host for FTP are still present; without the port the whole entry is
    // dropped instead of yielding a bare "f". In the same way HTTPS keeps its host and port but is
    // switched off by its flag.
    fake_.settings.values.erase("FTPPort");
    result = fresh();
    EXPECT_EQ(result.source, 0);
    EXPECT_TRUE(result.https.isNull());
    EXPECT_TRUE(result.ftp.isNull());
}

// An absent value is quiet, but a value that is present with the wrong type or range is an error.
// Each row starts from a valid HTTP entry and spoils one key, so the message must come from that
// key. Ports 70000 and -1 lie on either side of the valid range, which ends at 65535.
TEST_F(ProxyTest, UnreadableSystemSettings) {
    struct Case {
        const char* label;
        const char* key;
        ProxyValue value;
        const char* message;
    };
    const Case cases[] = {
        {"enable flag", "HTTPEnable", ProxyValue::ofText("yes"), "Failed to obtain proxy enable flag from the settings."},
        {"host", "HTTPProxy", ProxyValue::unreadable(), "Failed to obtain proxy address from the settings."},
        {"overlong host", "HTTPProxy", ProxyValue::ofText(std::string(2000, 'h')),
         "Failed to obtain proxy address from the settings."},
        {"port too large", "HTTPPort", ProxyValue::ofNumber(70000), "Failed to obtain proxy port from the settings."},
        {"negative port", "HTTPPort", ProxyValue::ofNumber(-1), "Failed to obtain proxy port from the settings."},
        {"port as text", "HTTPPort", ProxyValue::ofText("80"), "Failed to obtain proxy port from the settings."},
    };
    for (const Case& c : cases) {
        fake_.settings = {};
        enableProxy(fake_.settings, "HTTP", "h", 80);
        fake_.settings.values[c.key] = c.value;
        ProxySettings result;
        // Old content shows that a failing call clears the result instead of leaving the caller
        // with a previous proxy.
        result.http = "stale";
        ErrorChain err;
        EXPECT_FALSE(getAutoConfigProxyMac(result, nullptr, 0, 1, err)) << c.label;
        // Guards the head() accesses below, which need a chain that holds an error.
        ASSERT_TRUE(err) << c.label;
        EXPECT_STREQ(err.head()->message, c.message) << c.label;
        EXPECT_STREQ(err.head()->context, "parseProxyFromDict") << c.label;
        EXPECT_TRUE(result.http.isNull()) << c.label;
    }

    // Errors of several entries are gathered into one chain; a bypass entry
    // that is not text names its index, counted from 1.
    fake_.settings = {};
    // Three faults are planted: HTTP port 99999, an unreadable FTP host and the second exception.
    // Parsing therefore has to go on after the first error, and the bypass error must stand at the
    // head of the chain.
    enableProxy(fake_.settings, "HTTP", "h", 99999);
    enableProxy(fake_.settings, "FTP", "f", 21);
    fake_.settings.values["FTPProxy"] = ProxyValue::unreadable();
    fake_.settings.exceptions = {ProxyValue::ofText("a"), ProxyValue::unreadable()};
    ProxySettings result;
    ErrorChain err;
    EXPECT_FALSE(getAutoConfigProxyMac(result, nullptr, 0, 1, err));
    std::vector<std::string> messages;
    for (const ErrorRecord* link = err.head(); link; link = link->next) messages.push_back(link->message);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Failed to obtain the proxy bypass address at index 2 from the proxy settings.");

    // The cache is marked built but empty: a call without refresh is quiet.
    err.reset();
    EXPECT_TRUE(getAutoConfigProxyMac(result, nullptr, 0, 0, err));
    EXPECT_TRUE(result.http.isNull());
    EXPECT_EQ(result.source, 0);

    // Here the read as a whole fails, so the context names getSystemProxySettings and not the
    // parsing of single entries.
    fake_.settingsAvailable = false;
    EXPECT_FALSE(getAutoConfigProxyMac(result, nullptr, 0, 1, err));
    EXPECT_STREQ(err.head()->message, "Failed to obtain proxy settings from the system.");
    EXPECT_STREQ(err.head()->context, "getSystemProxySettings");
}

// A change in the environment goes unnoticed with refresh 0: the second call still gives "first",
// and "second" appears once refresh is 1.
TEST_F(ProxyTest, ProcessWideResultIsCachedUntilRefresh) {
    ::setenv("HTTP_PROXY", "first", 1);
    ProxySettings result = fresh();
    EXPECT_EQ(result.http, "first");
    ::setenv("HTTP_PROXY", "second", 1);
    ErrorChain err;
    ASSERT_TRUE(getAutoConfigProxyMac(result, nullptr, 0, 0, err));
    EXPECT_EQ(result.http, "first");
    ASSERT_TRUE(getAutoConfigProxyMac(result, nullptr, 0, 1, err));
    EXPECT_EQ(result.http, "second");
}

// HTTP_PROXY is set so that falling back is visible: "env" with source 0 means the script gave no
// decision, while a null http means it decided on a direct connection.
TEST_F(ProxyTest, ProxiesForAUrl) {
    ::setenv("HTTP_PROXY", "env", 1);
    const char url[] = "http://example.com/download?x=1";
    struct Case {
        const char* label;
        bool urlUsable;
        std::vector<ProxyEntry> list;
        AutoConfigurationResult::Status status;
        std::vector<ProxyEntry> answer;
        int32_t source;
        const char* http;
    };
    using S = AutoConfigurationResult::Status;
    using T = ProxyEntry::Type;
    const Case cases[] = {
        {"script answers a proxy", true, {autoConfiguration()}, S::Answered, {entry(T::Http, "p", 3128)}, 2,
         "http://p:3128"},
        {"script answers SOCKS without port", true, {autoConfiguration()}, S::Answered, {entry(T::Socks, "s", 0)}, 2,
         "socks5://s"},
        {"script answers direct", true, {autoConfiguration()}, S::Answered, {entry(T::None)}, 0, nullptr},
        {"first usable answer wins", true, {autoConfiguration()}, S::Answered,
         {entry(T::Missing, "x", 1), entry(T::Http), entry(T::Https, "q", 8443), entry(T::Http, "r", 1)}, 2,
         "http://q:8443"},
        {"script fails", true, {autoConfiguration()}, S::Failed, {}, 0, "env"},
        {"script times out", true, {autoConfiguration()}, S::TimedOut, {}, 0, "env"},
        {"no script source", true, {autoConfiguration()}, S::NoSource, {}, 0, "env"},
        {"URL unusable", false, {autoConfiguration()}, S::Answered, {entry(T::Http, "p", 1)}, 0, "env"},
        {"plain list without script", true, {entry(T::Http, "p", 1)}, S::Answered, {}, 0, "env"},
        {"direct without script", true, {entry(T::None)}, S::Answered, {}, 0, "env"},
    };
    for (const Case& c : cases) {
        fake_.urlUsable = c.urlUsable;
        fake_.urlProxies = c.list;
        fake_.scriptAnswer = {c.status, c.answer};
        ProxySettings result;
        ErrorChain err;
        // sizeof counts the terminating NUL, so 1 is taken off to pass the text length.
        ASSERT_TRUE(getAutoConfigProxyMac(result, url, sizeof url - 1, 1, err)) << c.label;
        // A script that fails or times out, or an unusable URL, leads to the fallback without
        // being reported to the caller.
        EXPECT_FALSE(err) << c.label;
        EXPECT_EQ(result.source, c.source) << c.label;
        EXPECT_EQ(result.http.isNull(), c.http == nullptr) << c.label;
        EXPECT_EQ(result.http, c.http) << c.label;
        // A proxy answered by the script serves all three protocols, since the script was asked
        // about one URL and not about a scheme.
        if (c.source == 2) {
            EXPECT_EQ(result.https, c.http) << c.label;
            EXPECT_EQ(result.ftp, c.http) << c.label;
        }
    }

    // The URL is taken up to its length.
    ProxySettings result;
    ErrorChain err;
    ASSERT_TRUE(getAutoConfigProxyMac(result, url, 18, 0, err));
    EXPECT_EQ(fake_.lastUrl, "http://example.com");
}

TEST_F(ProxyTest, ScriptAnswersAreNotEvaluatedAgain) {
    // A script that answers another script: the inner one is skipped.
    fake_.scriptAnswer = {AutoConfigurationResult::Status::Answered, {autoConfiguration(), entry(ProxyEntry::Type::Http, "p", 8080)}};
    RefString proxy;
    bool found = false;
    ErrorChain err;
    ASSERT_TRUE(runPacRunLoop({autoConfiguration()}, "http://x/", proxy, found, 1, err));
    EXPECT_TRUE(found);
    EXPECT_EQ(proxy, "http://p:8080");
    // One run for the outer entry; evaluating the answered script too would make this 2, and could
    // go on without end when a script answers itself.
    EXPECT_EQ(fake_.scriptRuns, 1);

    // An auto-configuration entry without its script or URL.
    ProxyEntry broken;
    broken.type = ProxyEntry::Type::AutoConfigurationScript;
    // The entry carries neither a script nor a URL, so the call fails before the provider is asked
    // and scriptRuns stays at 1.
    EXPECT_FALSE(runPacRunLoop({broken}, "http://x/", proxy, found, 1, err));
    EXPECT_STREQ(err.head()->message, "Failed to create proxy auto-configuration runloop source");
    EXPECT_EQ(fake_.scriptRuns, 1);
}

// Works without the fixture, so no fake is installed and the default provider answers. It
// therefore has to save and restore the variables itself.
TEST(ProxyLinuxTest, NoSystemProxyWithoutVariables) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ProxySettings result;
    ErrorChain err;
    EXPECT_TRUE(getAutoConfigProxyMac(result, "https://example.org/", 20, 1, err));
    EXPECT_FALSE(err);
    EXPECT_EQ(result.source, 0);
    EXPECT_TRUE(result.http.isNull());
    EXPECT_TRUE(result.https.isNull());
    EXPECT_TRUE(result.ftp.isNull());
    EXPECT_TRUE(result.bypassList.empty());
    // Variables that were unset need no action, because the test has set none since clearing them.
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
    }
}

}  // namespace
