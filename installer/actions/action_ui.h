// ActionUI: the three UI operations that the installation records (the
// backup archive's restore, the cleanup details) report through: keep the UI
// alive, add a log line, set the progress. The installing operations hold an
// InstallerUI; they pass it here through a small adapter that forwards these
// three calls, so the record keepers need nothing else of the UI layer.
#pragma once

#include <cstdint>

class ActionUI {
public:
    virtual ~ActionUI() = default;
    // Lets the UI handle its events during a long step.
    virtual int32_t keepAlive() = 0;
    // One line of the log view (null: an empty line); `flush` asks the UI to
    // show what it collected so far.
    virtual int32_t addLogLine(const char* text, bool flush) = 0;
    // Progress in percent, 0 to 100.
    virtual int32_t setProgress(int32_t percent) = 0;
};
