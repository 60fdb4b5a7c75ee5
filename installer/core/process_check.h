// Whether a program is running, for the "checkproc" default values and the
// dialog conditions that wait for applications to close.
#pragma once

// True when at least one running process's executable file name is `name`
// (exactly); false for a null or empty name and when the process list
// cannot be read.
bool isProcessRunning(const char* name);
