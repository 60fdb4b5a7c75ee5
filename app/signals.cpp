#include "app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> gPendingSignal{0};
// Written once by installSignalHandlers before any handler can run.
int gWakePipe[2] = {-1, -1};
CancelHandler gCancelHandler = nullptr;
void* gCancelData = nullptr;

static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

}  // namespace

void onSignal(int signalNumber) {
    if (signalNumber != SIGINT && signalNumber != SIGTERM && signalNumber != SIGQUIT) return;
    const int savedErrno = errno;
    gPendingSignal.store(signalNumber);
    if (gWakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes the reader; the result is of no use here.
        [[maybe_unused]] ssize_t ignored = ::write(gWakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

bool installSignalHandlers() {
    if (gWakePipe[0] < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        gWakePipe[0] = fds[0];
        gWakePipe[1] = fds[1];
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    bool ok = true;
    for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT}) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) ok = false;
    }
    return ok;
}

int signalWakeDescriptor() { return gWakePipe[0]; }

int processPendingSignal() {
    // Drain first, then take the flag: a signal arriving in between leaves a
    // byte behind (one spurious wake-up) instead of a flag nobody sees.
    if (gWakePipe[0] >= 0) {
        char drain[64];
        while (::read(gWakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    const int signalNumber = gPendingSignal.exchange(0);
    if (signalNumber == 0) return 0;
    if (gCancelHandler != nullptr) gCancelHandler(gCancelData);
    return signalNumber;
}

int processSignalIfPending() {
    if (gPendingSignal.load(std::memory_order_relaxed) == 0) return 0;
    return processPendingSignal();
}

void setCancelHandler(CancelHandler handler, void* data) {
    gCancelHandler = handler;
    gCancelData = data;
}
