/*
 * Turns printf-style calls into log lines for a sink, and formats text for standard output. Print
 * formats the message, WritePrefixed builds the prefix and passes prefix and message to the
 * virtual Write, and Print then adds the line end, so one line reaches the sink in up to three
 * writes. The enabled flag and HasSink are tested before formatting. For the file console the sink
 * is a stream that Open makes and Close drops. The free functions share no state with the
 * consoles.
 */
#include "foundation/console.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/string_buffer.h"

// ---------------------------------------------------------------------------
// PConsole

PConsole::~PConsole() = default;

bool PConsole::Open(const char*, int32_t, ErrorChain&) { return true; }
bool PConsole::Close(ErrorChain&) { return true; }
void PConsole::Flush() {}
bool PConsole::HasSink() const { return true; }

void PConsole::Print(const char* format, ...) {
    if (!enabled_) return;
    if (!HasSink()) {
        // Nothing to write to (no debug log, say): only the count.
        WritePrefixed(nullptr);
        return;
    }
    // Short lines are formatted in the local block; longer ones move to the heap.
    char local[1024];
    StringBuffer line(local, sizeof local, 0);
    va_list args;
    va_start(args, format);
    line.appendFormatV(format, args);
    va_end(args);
    if (!enabled_) return;
    WritePrefixed(line.c_str());
    Write("\r\n", 2);
}

void PConsole::WritePrefixed(const char* text) {
    if (!enabled_) return;
    if (!HasSink()) {
        if (flags_ & kConsoleLineNumber) ++lineCounter_;
        return;
    }
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char prefix[1024];
    size_t used = 0;
    // snprintf returns the length the text wanted, not what fitted, so used is capped at 1023.
    // That keeps the terminator set below inside the array and the length given to Write within
    // the bytes present.
    auto add = [&](const char* format, auto... values) {
        if (used >= sizeof prefix) return;
        int n = std::snprintf(prefix + used, sizeof prefix - used, format, values...);
        if (n > 0) used = std::min(sizeof prefix - 1, used + static_cast<size_t>(n));
    };
    if (flags_ & kConsoleLineNumber) {
        // The counter is printed before it advances, so the first line starts with "   0:  ".
        add("%4i:  ", lineCounter_);
        ++lineCounter_;
    }
    if (flags_ & kConsoleThreadId) {
        add("[TID:%#016lx] ", static_cast<unsigned long>(pthread_self()));
    }
    if (flags_ & kConsoleDateTime) {
        time_t now = std::time(nullptr);
        struct tm local;
        if (localtime_r(&now, &local) != nullptr && local.tm_mon >= 0 && local.tm_mon < 12) {
            // tm_year counts from 1900 and tm_mon from 0: the values 124, 2 and 5 give 2024/Mar/5.
            add("[%i/%s/%i|%02i:%02i:%02i]    ", local.tm_year + 1900, kMonths[local.tm_mon], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
        } else {
            add("%s", "    ");
        }
    }
    prefix[used] = '\0';
    if (used > 0) Write(prefix, static_cast<uint32_t>(used));
    if (text) {
        size_t length = std::strlen(text);
        if (length > 0) Write(text, static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX)));
    }
}

// ---------------------------------------------------------------------------
// PFileConsole

PFileConsole::~PFileConsole() {
    ErrorChain ignored;
    (void)Close(ignored);
}

bool PFileConsole::Open(const char* path, int32_t flags, ErrorChain& err) {
    autoFlush_ = false;
    ErrorChain ignored;
    (void)Close(ignored);
    stream_ = std::make_unique<PFileStream>();
    // On failure stream_ stays set, which is why HasSink and Write test IsOpen as well as the
    // pointer.
    return stream_->Create(path, flags, err);
}

bool PFileConsole::Close(ErrorChain&) {
    if (stream_) {
        ErrorChain ignored;
        (void)stream_->Close(ignored);
        stream_.reset();
    }
    return true;
}

bool PFileConsole::HasSink() const { return stream_ && stream_->IsOpen(); }

void PFileConsole::Write(const char* text, uint32_t length) {
    if (!stream_ || !stream_->IsOpen() || !text) return;
    ErrorChain ignored;
    // A write may take only part of the text, so the loop goes on from where it stopped. A count
    // of zero or less ends it, since length would otherwise never reach 0.
    while (length > 0) {
        int32_t piece = static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX));
        int32_t written = 0;
        if (!stream_->Write(text, piece, written, ignored) || written <= 0) break;
        text += written;
        length -= static_cast<uint32_t>(written);
    }
    // Runs once per call, so a Print line with prefix and text syncs three times.
    if (autoFlush_) (void)stream_->Flush(ignored);
}

// ---------------------------------------------------------------------------
// Standard output

std::string stripColourSequences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inSequence = false;
    for (char c : text) {
        // ESC[31mredESC[0m becomes "red"; an ESC with no later 'm' drops the rest of the text.
        if (inSequence) {
            if (c == 'm') inSequence = false;
        } else if (c == 27) {
            inSequence = true;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void printToConsole(bool colour, const char* format, ...) {
    if (!format || !*format) return;
    char local[2048];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(copy, args);
    int needed = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    std::vector<char> heap;
    const char* text = local;
    if (needed < 0) {
        va_end(copy);
        return;
    }
    // needed excludes the terminator: 2047 characters still fit in local, 2048 go to a heap block
    // of 2049.
    if (static_cast<size_t>(needed) >= sizeof local) {
        heap.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(heap.data(), heap.size(), format, copy);
        text = heap.data();
    }
    va_end(copy);
    if (needed == 0) return;
    if (colour && ::isatty(STDOUT_FILENO)) {
        std::printf("%s", text);
        return;
    }
    std::printf("%s", stripColourSequences(std::string_view(text, static_cast<size_t>(needed))).c_str());
}

bool consoleColourWanted() {
    static const bool wanted = [] {
        const char* value = std::getenv("ZYNDO_INSTALLER_COLOR_OUTPUT");
        int number = 1;
        // %i also reads hex and octal, so "0" and "0x0" both turn colour off, while "abc" gives 1.
        if (!value || std::sscanf(value, "%i", &number) != 1) number = 1;
        return number != 0;
    }();
    return wanted;
}

void debugTrace(const char* format, ...) {
    if (!format) return;
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // The arguments are still read here, so they must match the format even though the text is
    // dropped.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
}
