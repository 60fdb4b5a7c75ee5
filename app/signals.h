// Cancel requests by signal: SIGINT, SIGTERM and SIGQUIT ask the installer
// to cancel, the way the window's close button does in the graphical UI.
//
// The handler runs in signal context, so it only records the signal in an
// atomic flag and writes one byte to a self-pipe; it never prints, locks or
// allocates. Whoever waits on the main thread (the console's read layer, a
// dialog loop) watches the pipe's read end and calls processPendingSignal,
// which runs the cancel handler there: normally the controller's cancel
// request, which asks the UI to confirm and may abort the input provider.
#pragma once

#include <cstdint>

// The handler installed for SIGINT, SIGTERM and SIGQUIT. Other signal
// numbers are ignored.
void onSignal(int signalNumber);

// Creates the self-pipe (close-on-exec, non-blocking) and installs onSignal
// for SIGINT, SIGTERM and SIGQUIT, in that order, with an empty mask and no
// flags (so a blocked read or poll returns with EINTR). Safe to call twice.
// False when the pipe or a handler could not be set up.
bool installSignalHandlers();

// The read end of the self-pipe; -1 before installSignalHandlers.
int signalWakeDescriptor();

// The main thread's half of a signal: when one is pending, drains the pipe,
// clears the flag and runs the cancel handler (when one is set). Answers the
// signal number handled, 0 when none was pending.
int processPendingSignal();

// processPendingSignal for the progress calls of a run, made once or more per
// file: without a pending signal it makes no system call (the pipe is left
// for the next processPendingSignal to drain; a byte left there only wakes
// a reader once more).
int processSignalIfPending();

// What a cancel request does. `data` is handed back unchanged. Set on the
// main thread before the UI runs; null removes it (a pending signal is then
// only consumed).
using CancelHandler = void (*)(void* data);
void setCancelHandler(CancelHandler handler, void* data);
