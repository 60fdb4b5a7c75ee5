/*
 * Sorts a link by its scheme and, when it may be opened, runs an external program on it from a
 * detached worker thread. openUrl does the look-ups on the calling thread (programs, starting
 * user, environment), packs them into a heap-allocated job and hands it over; the worker tries
 * xdg-open, then the browser, and frees the job. The two sides share an atomic count of running
 * jobs, which waitForUrlOpeners polls.
 */
#include "gui/open_url.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/console.h"
#include "foundation/errors.h"
#include "foundation/process.h"
#include "foundation/refstring.h"
#include "foundation/shell.h"
#include "installer/core/original_user.h"
#include "installer/actions/program_launch.h"

extern char** environ;

namespace {

std::atomic<int> runningOpeners{0};

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file URL ("file:///p", "file://localhost/p",
// "file:/p"), percent-decoded; "" when it names another host, is not
// absolute or decodes to a NUL.
std::string filePathOf(std::string_view url) {
    // The caller has already matched "file:", so the five characters exist; substr would throw on
    // a shorter text.
    std::string_view rest = url.substr(5);  // after "file:"
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return "";
        const std::string host = lower(rest.substr(0, slash));
        if (!host.empty() && host != "localhost") return "";
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/') return "";
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') break;
        if (rest[i] == '%') {
            // Both digits must be present: "/%41" gives 4 * 16 + 1 = 65, the letter A, while "/%4"
            // is refused.
            if (i + 2 >= rest.size()) return "";
            const int high = hexValue(rest[i + 1]), low = hexValue(rest[i + 2]);
            if (high < 0 || low < 0) return "";
            const char c = static_cast<char>(high * 16 + low);
            // stat would read the path only up to a NUL, and so check another file than the one
            // named.
            if (c == '\0') return "";
            path += c;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

bool acceptableFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat info {};
    // stat follows symbolic links, so type and mode are those of the target. One execute bit for
    // owner, group or others is enough to refuse: 0644 passes, 0744 does not.
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return false;
    if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
    const std::string name = lower(path);
    const std::string suffix = ".desktop";
    return !(name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// Holds what the worker needs, gathered beforehand. openUrl owns the job until the thread starts;
// from then on runJob does and deletes it.
struct OpenerJob {
    std::string url;
    std::string opener;   // path of xdg-open, or ""
    std::string browser;  // path of the browser, or ""
    bool elevated = false;
    OriginalUserPlan plan;
    std::vector<ZUtils::EnvOverride> environment;  // only when elevated
};

// Hook for an elevated start; userData is the OpenerJob. A result of 0 from applyOriginalUser is
// success, and any other value goes into failure.code with a false answer.
bool takeOnUser(void* userData, ZUtils::PreExecFailure& failure) {
    const auto* job = static_cast<const OpenerJob*>(userData);
    const int32_t mask = applyOriginalUser(job->plan);
    if (mask == 0) return true;
    failure.context = "openUrl";
    failure.code = mask;
    std::strncpy(failure.message, "Failed restoring user environment", sizeof failure.message - 1);
    return false;
}

// Runs `program` with the URL as its one argument and waits; true on exit
// status 0.
bool runOpener(const OpenerJob& job, const std::string& program) {
    ZUtils::Process process;
    ZUtils::ProcessOptions options;
    if (job.elevated) {
        options.envEntries = job.environment;
        options.preExec = takeOnUser;
        options.preExecData = const_cast<OpenerJob*>(&job);
    }
    const RefString arguments[1] = {RefString(job.url.c_str())};
    ErrorChain err;
    if (!process.create(program.c_str(), 0, arguments, &options, nullptr, err)) {
        debugTrace("openUrl: cannot start %s", program.c_str());
        return false;
    }
    process.wait(-1);
    int32_t code = -1;
    ErrorChain waitError;
    if (!process.getExitCode(code, waitError)) return false;
    return code == 0;
}

void runJob(OpenerJob* job) {
    bool opened = false;
    if (!job->opener.empty()) opened = runOpener(*job, job->opener);
    // Reached when xdg-open is missing, cannot be started or ends with a status other than 0. The
    // browser's own result is dropped, as openUrl does not wait for it.
    if (!opened && !job->browser.empty()) runOpener(*job, job->browser);
    delete job;
    // Lowered after the delete, so a waiter that sees zero knows the job is freed.
    --runningOpeners;
}

}  // namespace

UrlKind classifyUrl(const char* url) {
    if (!url) return UrlKind::Refused;
    const std::string_view text(url);
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return UrlKind::Refused;
    // A scheme is a letter followed by letters, digits, '+', '-' or '.', then ':'.
    size_t end = 0;
    // end stops at the first character that cannot belong to a scheme. In "docs/a.html" that is
    // the slash at 4, so the link is relative; "page:2" has the scheme "page" and is refused
    // further down. An empty text leaves end at 0 and counts as relative.
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0]))) {
        end = 1;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '+' || text[end] == '-' ||
                text[end] == '.'))
            ++end;
    }
    if (end == 0 || end >= text.size() || text[end] != ':') {
        // No scheme: a relative link. A text that starts like an option is
        // refused, since openers read it as one.
        if (!text.empty() && text[0] == '-') return UrlKind::Refused;
        return UrlKind::Relative;
    }
    const std::string scheme = lower(text.substr(0, end));
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return UrlKind::Openable;
    if (scheme == "file") return acceptableFile(filePathOf(text)) ? UrlKind::Openable : UrlKind::Refused;
    return UrlKind::Refused;
}

bool openUrl(const char* url) {
    const UrlKind kind = classifyUrl(url);
    if (kind == UrlKind::Refused) {
        debugTrace("openUrl: refused to open \"%s\"", url ? url : "(null)");
        return false;
    }
    if (kind == UrlKind::Relative) return false;

    auto* job = new OpenerJob;
    job->url = url;
    // Resolved before any fork: the child may only make async-signal-safe calls.
    job->opener = findProgramOnPath("xdg-open");
    char browserName[256] = {};
    if (findDefaultBrowser(browserName, sizeof browserName)) job->browser = findProgramOnPath(browserName);
    if (job->opener.empty() && job->browser.empty()) {
        debugTrace("openUrl: no program to open \"%s\"", url);
        delete job;
        return false;
    }
    job->elevated = ::geteuid() == 0;
    if (job->elevated) {
        resolveOriginalUser(job->plan);
        if (!job->plan.changeUser) {
            debugTrace("openUrl: the starting user is unknown; \"%s\" is not opened as root", url);
            delete job;
            return false;
        }
        // HOME is left out here because the plan's value, if it has one, is added below. Comparing
        // five characters, with the equals sign, keeps a name such as HOMEPAGE. "LANG=C" becomes
        // the name "LANG" (4 characters) and the value "C".
        for (char** entry = environ; entry && *entry; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            if (!equals || std::strncmp(*entry, "HOME=", 5) == 0) continue;
            ZUtils::EnvOverride e;
            e.mode = 0;
            e.name = RefString::fromText(*entry, static_cast<int32_t>(equals - *entry));
            e.value = RefString(equals + 1);
            job->environment.push_back(e);
        }
        if (!job->plan.home.isNull()) {
            ZUtils::EnvOverride home;
            home.name = "HOME";
            home.value = job->plan.home;
            job->environment.push_back(home);
        }
    }
    // Raised before the thread exists: a wait right after openUrl could otherwise find zero while
    // the worker has yet to begin. Once the thread starts the job must not be touched here, since
    // the worker may have freed it.
    ++runningOpeners;
    std::thread(runJob, job).detach();
    return true;
}

bool waitForUrlOpeners(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is tested before the deadline, so with nothing running the answer is true even for
    // a timeout of 0. After a timeout the openers simply go on.
    while (runningOpeners.load() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
