/*
 * Turns a usage-tracking session into readable lines in one text file per product code, version
 * and build. initSession composes the file name, opens the file through console_ and writes the
 * header lines; handleEvent then adds the text for each event, and finishSession writes the
 * closing line and closes the file. sessionActive_ ties these together: it is set only after a
 * successful Open, and without it handleEvent refuses events and finishSession does nothing.
 */
#include "foundation/telemetry/console_track_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/paths.h"
#include "foundation/system_info.h"

// ---------------------------------------------------------------------------
// TrackInfoConsole

TrackInfoConsole::~TrackInfoConsole() {
    ErrorChain ignored;
    (void)Close(ignored);
}

bool TrackInfoConsole::Open(const char* path, int32_t, ErrorChain& err) {
    // Releases the earlier descriptor first; storing a new one over it would leak it. The old file
    // is therefore closed even when this Open fails.
    ErrorChain ignored;
    (void)Close(ignored);
    if (!path || !*path) {
        makeError(err, "Open", -1, "Empty file name");
        return false;
    }
    // No O_TRUNC here: a hard link planted at the name must be found before
    // anything is cut.
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Copied at once, because the calls that build the message may change errno.
        int error = errno;
        makeError(err, "Open", error, "%s", errnoToString(error).c_str());
        return false;
    }
    struct stat info {};
    // Checks the opened descriptor rather than the name, so the answer holds for the very file
    // that is cut below, even if the name is re-pointed meanwhile. A file with a second hard link
    // has a count of 2 and is refused with its content intact.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        makeError(err, "Open", -1, "%s is not a plain file with one link", path);
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        makeError(err, "Open", error, "%s", errnoToString(error).c_str());
        return false;
    }
    // Stored only after every check has passed, so a failed Open leaves descriptor_ at -1 and
    // Write does nothing.
    descriptor_ = fd;
    return true;
}

bool TrackInfoConsole::Close(ErrorChain&) {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    return true;
}

void TrackInfoConsole::Write(const char* text, uint32_t length) {
    if (descriptor_ < 0 || !text) return;
    // write may accept only part of the text: with 100 bytes to go and 60 taken, text moves on by
    // 60 and 40 remain. A result of 0 ends the loop, which could otherwise spin forever.
    while (length > 0) {
        ssize_t written = ::write(descriptor_, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<uint32_t>(written);
    }
}

// ---------------------------------------------------------------------------
// PConsoleTrackProvider

namespace ZUtils {

namespace {

// A part of the file name that keeps the file in its directory.
bool isSafeNamePart(const RefString& part) {
    // The test for ".." matches anywhere, so "1..2" is refused too; an empty part passes.
    std::string_view text = part.view();
    return text.find('/') == std::string_view::npos && text.find("..") == std::string_view::npos;
}

}  // namespace

PConsoleTrackProvider::~PConsoleTrackProvider() { (void)finishSession(); }

int32_t PConsoleTrackProvider::initSession(const ProductInfo* product, const char* directory,
                                           const DynArray<ProductInfo>* additionalProducts) {
    if (!product || product->code.empty()) return 1;
    if (!isSafeNamePart(product->code) || !isSafeNamePart(product->version) || !isSafeNamePart(product->build))
        return 2;
    std::string path;
    if (directory) {
        path = directory;
    } else {
        char temporary[PATH_MAX];
        getTempDirectory(temporary, sizeof temporary);
        path = temporary;
    }
    // Code "abc", version "1.2" and build "7" in "/tmp" give "/tmp/abc_1.2_7_track_info.txt".
    path += '/';
    path += product->code.view();
    path += '_';
    path += product->version.view();
    path += '_';
    path += product->build.view();
    path += "_track_info.txt";

    ErrorChain err;
    if (!console_.Open(path.c_str(), 0, err)) return 2;
    sessionActive_ = true;
    console_.Print("Initializing tracking info for \"%s\" ver: %s (build: %s)", product->code.c_str(),
                   product->version.c_str(), product->build.c_str());
    if (additionalProducts) {
        for (const ProductInfo& other : *additionalProducts) {
            console_.Print("Additional product info: (code %s) \"%s\" ver: %s (build: %s)", other.code.c_str(),
                           other.name.c_str(), other.version.c_str(), other.build.c_str());
        }
    }
    return 0;
}

int32_t PConsoleTrackProvider::finishSession() {
    // Makes a repeated call harmless: the destructor adds no second closing line after an explicit
    // finish.
    if (sessionActive_) {
        console_.Print("Finishing tracking session");
        ErrorChain ignored;
        (void)console_.Close(ignored);
        sessionActive_ = false;
    }
    return 0;
}

int32_t PConsoleTrackProvider::handleEvent(const TrackEvent* event) {
    // Tested before the event, so a null event answers 2 without a session and 0 within one.
    if (!sessionActive_) return 2;
    if (!event) return 0;
    std::string text = "Event: [";
    text += event->category;
    text += "] (";
    text += event->name;
    text += ')';
    switch (event->kind) {
        // The text goes in as an argument, so a percent sign in an event is not read as a format.
        case kTrackPlain: console_.Print("%s", text.c_str()); break;
        case kTrackDouble: console_.Print("%s :D: %lf", text.c_str(), event->value.asDouble); break;
        case kTrackInteger:
            console_.Print("%s :I: %lld", text.c_str(), static_cast<long long>(event->value.asInt64));
            break;
        case kTrackText: console_.Print("%s :S: %s", text.c_str(), event->text ? event->text : ""); break;
        case kTrackException:
            console_.Print("Exception: (%s) %s(..) - \"%s\" (%lld)", event->category[0] ? event->category : "<null>",
                           event->name, event->text ? event->text : "", static_cast<long long>(event->value.asInt64));
            if (event->extra && event->extra[0]) {
                console_.WritePrefixed("Stack Trace:\n");
                // Write takes a 32-bit length; a bare cast would wrap 4294967296 to 0, while the
                // clamp cuts the trace at UINT32_MAX bytes.
                console_.Write(event->extra, static_cast<uint32_t>(std::min<size_t>(std::strlen(event->extra), UINT32_MAX)));
            }
            break;
        default: console_.Print("%s : Unknown event type (%d)", text.c_str(), event->kind); break;
    }
    return 0;
}

}  // namespace ZUtils
