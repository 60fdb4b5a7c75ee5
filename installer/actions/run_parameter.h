// RunParameter: one entry of an extended run action (its text, the holder of
// the handler that receives the child's output, and the holder's kind), kept
// in an AllocVector<RunParameter>. The extended run actions fill the entries;
// the vector destroys them through destroyOutputSinks when it shrinks,
// reallocates or goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/refstring.h"

// A shared output handler: counted atomically, deleted (through the virtual
// destructor) by the release that brings the count to zero.
class OutputHandlerHolder {
public:
    OutputHandlerHolder() = default;
    OutputHandlerHolder(const OutputHandlerHolder&) = delete;
    OutputHandlerHolder& operator=(const OutputHandlerHolder&) = delete;
    virtual ~OutputHandlerHolder() = default;

    void addReference() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the holder.
    void releaseReference() noexcept {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t referenceCount() const noexcept { return references_.load(); }

private:
    std::atomic<int32_t> references_{1};
};

// Kinds of RunParameter::holderKind that hold a handler.
inline constexpr int32_t kRunParameterStreamHandler = 1;
inline constexpr int32_t kRunParameterStringHandler = 2;

struct RunParameter;
// Destroys `count` consecutive entries: the handler holder of each entry of
// kind 1 or 2 loses one reference (the holder is freed at zero), the holder
// fields are cleared and the text released. Never fails.
void destroyOutputSinks(RunParameter* entries, int32_t count) noexcept;

struct RunParameter {
    RunParameter() = default;
    RunParameter(RunParameter&& other) noexcept
        : text(static_cast<RefString&&>(other.text)), holder(other.holder), holderKind(other.holderKind) {
        other.holder = nullptr;
        other.holderKind = 0;
    }
    RunParameter& operator=(RunParameter&& other) noexcept {
        if (this != &other) {
            destroyOutputSinks(this, 1);
            text = static_cast<RefString&&>(other.text);
            holder = other.holder;
            holderKind = other.holderKind;
            other.holder = nullptr;
            other.holderKind = 0;
        }
        return *this;
    }
    RunParameter(const RunParameter&) = delete;
    RunParameter& operator=(const RunParameter&) = delete;
    ~RunParameter() { destroyOutputSinks(this, 1); }

    RefString text;
    OutputHandlerHolder* holder = nullptr;  // one reference, for kinds 1 and 2
    int32_t holderKind = 0;
};
