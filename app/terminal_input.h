// The console's one read layer: every answer of the interactive input
// provider, whole lines and single characters alike, is read here from
// standard input, unbuffered, so that line reads and character reads never
// disagree about what has been consumed.
//
// A read waits on standard input and on the signal self-pipe (signals.h).
// When a signal arrives the cancel handler runs on this (the main) thread
// and the read then asks the caller's abort flag whether to go on.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>

enum class InputStatus {
    Byte,        // one byte was read
    EndOfInput,  // standard input is at its end or failed
    Aborted,     // the abort flag was set
};

// Reads one byte of standard input into `out`. Checks `aborted` before the
// read and after every wake-up.
InputStatus readInputByte(const std::atomic<int32_t>& aborted, char& out);

// Switches the terminal on standard input to non-canonical mode without echo
// for the object's life and restores the saved mode on destruction, on every
// path out of the reading code. Does nothing when standard input is not a
// terminal.
class RawTerminalMode {
public:
    RawTerminalMode();
    ~RawTerminalMode();
    RawTerminalMode(const RawTerminalMode&) = delete;
    RawTerminalMode& operator=(const RawTerminalMode&) = delete;

private:
    bool active_ = false;
    struct termios saved_ = {};
};
