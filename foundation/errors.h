// Error records: how every fallible operation reports failure.
//
// A failing operation creates an ErrorRecord that names itself (its context),
// carries an integer code and a formatted message, and may own the record of
// the failure that caused it; a chain reads from the outermost report down to
// the root cause. Operations take an `ErrorChain&` out-parameter and leave it
// empty on success.
//
// ErrorChain is the owning handle to the head of a chain: copying it shares
// the chain (plain reference count, so a chain belongs to one thread at a
// time and crosses threads only by hand-over), destroying it releases its
// reference. Releasing never recurses, so chains of any length are safe.
//
// Codes: -1 is the generic failure; a failing system call reports its errno;
// other codes are specific to the reporter. 0 is never a failure code.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "foundation/refstring.h"

struct ErrorRecord {
    const char* context = nullptr;  // static name of the reporting operation; may be null
    char message[512] = {};         // at most 510 characters, NUL-terminated
    int32_t code = 0;
    ErrorRecord* next = nullptr;    // the cause; owned (one reference)
    int32_t refcount = 1;
};

class ErrorChain {
public:
    ErrorChain() noexcept = default;
    ErrorChain(const ErrorChain& other) noexcept;
    ErrorChain(ErrorChain&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
    ~ErrorChain() { reset(); }
    ErrorChain& operator=(const ErrorChain& other) noexcept;
    ErrorChain& operator=(ErrorChain&& other) noexcept;

    explicit operator bool() const noexcept { return head_ != nullptr; }
    bool empty() const noexcept { return head_ == nullptr; }
    const ErrorRecord* head() const noexcept { return head_; }
    // Drops this handle's reference (the chain survives for its other holders).
    void reset() noexcept;

    // Takes ownership of one reference to `head` (which may be null).
    static ErrorChain adopt(ErrorRecord* head) noexcept;
    // Gives up ownership of the head's reference without releasing it.
    ErrorRecord* detach() noexcept;

private:
    ErrorRecord* head_ = nullptr;
};

#define ZYNDO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Creates a record (no cause) into `out`; what `out` held is released.
// A null format leaves the message empty. Messages are cut at 510 characters.
void makeError(ErrorChain& out, const char* context, int32_t code, const char* format, ...) ZYNDO_PRINTF(4, 5);
void makeErrorV(ErrorChain& out, const char* context, int32_t code, const char* format, va_list args);

// Layers a new report over `cause`: `out` becomes the new record whose cause is
// the chain that `cause` held; `cause` is left empty. `out` and `cause` must be
// different variables.
void wrapError(ErrorChain& out, ErrorChain& cause, const char* context, int32_t code, const char* format, ...)
    ZYNDO_PRINTF(5, 6);

// Prepends a new record to `chain` (which may be empty).
void pushError(ErrorChain& chain, const char* context, int32_t code, const char* format, ...) ZYNDO_PRINTF(4, 5);
void pushErrorV(ErrorChain& chain, const char* context, int32_t code, const char* format, va_list args);

// Same result as makeError; the message is formatted into a local buffer first.
void setError(ErrorChain& out, const char* context, int32_t code, const char* format, ...) ZYNDO_PRINTF(4, 5);

// Image decoder status to record: 0 leaves `out` empty; 1-7 have fixed texts,
// anything else reads "unknown error". No context; the code is the status.
void makeImageError(ErrorChain& out, int32_t status);

// The code of the link at `depth` (0 = head); 0 when the chain ends first.
int32_t getErrorCode(const ErrorChain& chain, int32_t depth = 0);

// Prepends copies of every link of `source` (same order) to `destination`.
void copyErrorChain(ErrorChain& destination, const ErrorChain& source);

// The chain as one line ("[ctx] code: message | ..."), written into a caller
// buffer of `size` bytes. Parts that do not fit whole are left out; the text
// is always terminated when size >= 1. An empty chain reads "No error".
void formatErrorChain(const ErrorChain& chain, char* buffer, int32_t size);

// The chain as one line in a RefString; errorToStringN shows at most
// `causeLimit` links after the head (a negative limit gives "").
void errorToString(RefString& out, const ErrorChain& chain);
void errorToStringN(RefString& out, const ErrorChain& chain, int32_t causeLimit);
// errorToString's line as a std::string.
std::string errorText(const ErrorChain& chain);

// The chain one link a line (each line ends with "\n"), as the log and the UI
// print it: each link's message alone, or, at a debug level above 1, prefixed
// with "[context] (code): " ("<unknown>" for a missing context).
std::string formatErrorLines(const ErrorChain& chain, int32_t debugLevel);

// Releases the chain and leaves the variable empty.
inline void clearError(ErrorChain& chain) noexcept { chain.reset(); }
