/*
 * Waits with poll for a byte of standard input or a signal, and puts the terminal into a mode
 * where single keys arrive at once.
 */
#include "app/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/signals.h"

InputStatus readInputByte(const std::atomic<int32_t>& aborted, char& out) {
    for (;;) {
        if (aborted.load() != 0) return InputStatus::Aborted;
        struct pollfd fds[2] = {};
        fds[0].fd = STDIN_FILENO;
        fds[0].events = POLLIN;
        fds[1].fd = signalWakeDescriptor();
        fds[1].events = POLLIN;
        // Without a wake descriptor only standard input is watched.
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno != EINTR) return InputStatus::EndOfInput;
            // The handler has run; the cancel request is served below.
        }
        // Signals are served before input, and the loop then tests aborted again before it takes a
        // byte.
        if (processPendingSignal() != 0 || ready <= 0) continue;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        const ssize_t n = ::read(STDIN_FILENO, &out, 1);
        if (n == 1) return InputStatus::Byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return InputStatus::EndOfInput;
    }
}

RawTerminalMode::RawTerminalMode() {
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    struct termios raw = saved_;
    // ISIG is left as it was, so CTRL-C can still raise its signal instead of arriving as a byte.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

RawTerminalMode::~RawTerminalMode() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}
