// Log consoles: printf-style calls become prefixed log lines handed to a sink.
//
// PConsole holds the line-prefix logic (line number, thread id, date and
// time) and leaves the sink to its subclasses; PFileConsole writes the lines
// to a file. The installer object owns one PFileConsole for its debug and
// action logging, and nearly every part of the installer logs through Print.
// printToConsole writes formatted text to standard output, keeping terminal
// colour sequences only when colour is wanted and standard output is a
// terminal.
//
// Consoles hold no lock: Print may be called from several threads, and their
// lines may then interleave (each line is written in three pieces).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/stream.h"

// Prefix selection bits of PConsole::SetFlags.
constexpr int32_t kConsoleLineNumber = 0x1;  // "%4i:  " with the line counter
constexpr int32_t kConsoleDateTime = 0x2;    // "[2024/Mar/5|09:07:03]" and four blanks
constexpr int32_t kConsoleThreadId = 0x4;    // "[TID:...] "

// Line prefixes for message kinds, as the installer writes them.
constexpr const char* kConsoleErrorPrefix = "ERROR: ";
constexpr const char* kConsoleWarningPrefix = "WARNING: ";
constexpr const char* kConsoleInfoPrefix = "INFO: ";
constexpr const char* kConsoleDebugPrefix = "DEBUG: ";

class PConsole {
public:
    virtual ~PConsole() = 0;

    // Opens the sink. The base does nothing and succeeds.
    [[nodiscard]] virtual bool Open(const char* path, int32_t flags, ErrorChain& err);
    // Closes the sink. The base does nothing and succeeds.
    [[nodiscard]] virtual bool Close(ErrorChain& err);
    // Does nothing.
    virtual void Flush();
    // Writes `length` bytes of `text` to the sink; failures are dropped.
    virtual void Write(const char* text, uint32_t length) = 0;
    // Whether written text goes anywhere (the base: yes). Without a sink
    // Print and WritePrefixed format nothing; the line counter still
    // advances.
    virtual bool HasSink() const;

    // One log line: the prefix, the formatted text and "\r\n". A disabled
    // console does nothing (not even formatting). Lines under 1024 bytes are
    // formatted without a heap allocation.
    void Print(const char* format, ...) ZYNDO_PRINTF(2, 3);
    // The prefix and `text` of a line, without line end; nothing when
    // disabled. Advances the line counter when line numbers are on.
    void WritePrefixed(const char* text);

    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    // Prefix bits (kConsoleLineNumber | kConsoleDateTime by default).
    int32_t GetFlags() const { return flags_; }
    void SetFlags(int32_t flags) { flags_ = flags; }
    // The number the next numbered line gets (starts at 0).
    int32_t GetLineCounter() const { return lineCounter_; }

protected:
    PConsole() = default;
    PConsole(const PConsole&) = delete;
    PConsole& operator=(const PConsole&) = delete;

private:
    int32_t lineCounter_ = 0;
    bool enabled_ = true;
    int32_t flags_ = kConsoleLineNumber | kConsoleDateTime;
};

// A console that writes its lines to a file.
class PFileConsole : public PConsole {
public:
    PFileConsole() = default;
    ~PFileConsole() override;

    // Closes any open file and creates `path` (close-on-exec) with the
    // stream creation `flags` (0: create or truncate, mode 0644). Fails with
    // the error of PFileStream::Create; the console then writes nothing.
    [[nodiscard]] bool Open(const char* path, int32_t flags, ErrorChain& err) override;
    // Closes the file (its error dropped). Always succeeds.
    [[nodiscard]] bool Close(ErrorChain& err) override;
    // Writes to the file when one is open (errors dropped), then fsyncs it
    // when auto-flush is on. Without a file nothing happens.
    void Write(const char* text, uint32_t length) override;
    // Whether a file is open.
    bool HasSink() const override;

    // When on, every write is followed by an fsync of the file. Off after
    // construction and after every Open.
    void SetAutoFlush(bool on) { autoFlush_ = on; }

private:
    bool autoFlush_ = false;
    std::unique_ptr<PFileStream> stream_;
};

// Formats and prints to standard output. With `colour` true and standard
// output a terminal the text is printed as it is; otherwise every escape
// sequence (ESC up to and including the next 'm') is removed first. A null
// or empty format, or an empty result, prints nothing.
void printToConsole(bool colour, const char* format, ...) ZYNDO_PRINTF(2, 3);

// Whether console output may keep colour sequences: the integer value of the
// environment variable ZYNDO_INSTALLER_COLOR_OUTPUT (read once; 1 when it is
// not set or not a number), non-zero meaning yes.
bool consoleColourWanted();

// Removes escape sequences (ESC up to and including the next 'm') from text.
std::string stripColourSequences(std::string_view text);

// A diagnostic sink: formats its message and discards it.
void debugTrace(const char* format, ...) ZYNDO_PRINTF(1, 2);
