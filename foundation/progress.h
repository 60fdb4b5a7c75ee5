// ProgressSink: the optional progress and control interface handed to long
// operations. The thread manager's parallel runs use the first group of
// operations, the payload file managers the second. No caller in the
// installer passes one today, so every operation does nothing by default and
// an implementation overrides only what it follows.
#pragma once

#include <cstdint>

#include "foundation/errors.h"  // ZYNDO_PRINTF

class ProgressSink {
public:
    virtual ~ProgressSink() = default;

    // Parallel runs of the thread manager.
    virtual void reportProgress(int32_t /*value*/) {}
    // A non-zero stop code ends the run.
    virtual int32_t queryStop() { return 0; }
    virtual int32_t queryBusy() { return 0; }
    virtual void acknowledgeBusy() {}
    virtual void message(int32_t /*kind*/, const char* /*format*/, ...) ZYNDO_PRINTF(3, 4) {}
    virtual void beginNotice() {}
    virtual void endNotice() {}
    virtual void fatalMessage(const char* /*format*/, ...) ZYNDO_PRINTF(2, 3) {}

    // Loading a payload.
    virtual void setRange(int32_t /*maximum*/) {}
    virtual void setPosition(int32_t /*position*/) {}
    virtual int32_t currentPosition() { return 0; }
    // True when the user asked to stop.
    virtual bool cancelled() { return false; }
};
