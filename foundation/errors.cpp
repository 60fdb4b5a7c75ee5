/*
 * Builds, links, copies and prints chains of failure records, each chain a singly linked list
 * running from the newest report to its root cause. Records are filled in one place, and the
 * creating and wrapping functions differ only in what they hang behind the new record and which
 * handle receives it. Ownership moves by detaching a head from one handle and adopting it in
 * another, which leaves the count untouched; copying a handle raises the head's count instead. The
 * printing functions only walk the links.
 */
#include "foundation/errors.h"

#include "foundation/string_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Each record holds one reference to its successor, so deleting a record passes one decrement on
// to the next. The walk stops at the first record that still has a holder, and the rest of the
// chain stays with it. With A -> B and a second handle on B, releasing A deletes A, takes B from 2
// to 1 and stops.
void releaseRecord(ErrorRecord* record) noexcept {
    // Walk the chain instead of recursing: a long chain must not exhaust the stack.
    while (record && --record->refcount == 0) {
        ErrorRecord* next = record->next;
        record->next = nullptr;
        delete record;
        record = next;
    }
}

ErrorRecord* newRecord(const char* context, int32_t code, const char* format, va_list args) {
    auto* record = new ErrorRecord;
    // Only the pointer is stored, so the context string must outlive the record and its copies.
    record->context = context;
    record->code = code;
    if (format) {
        // Formatting consumes a va_list; working on a copy leaves the caller's list usable.
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(record->message, 511, format, copy);
        va_end(copy);
    }
    return record;
}

// One link as text: "[context] " when there is a context, the code, and
// ": message" when the message is not empty.
void appendLink(StringBuffer& out, const ErrorRecord* link) {
    // The context is optional, and a null one must not reach append.
    if (link->context) out.append("[").append(link->context).append("] ");
    out.appendInt(link->code, 10);
    if (link->message[0]) out.append(": ").append(link->message);
}

// Writes `text` at `*pos` when it fits whole in `*left` bytes with its NUL;
// otherwise terminates at `*pos` and answers false.
bool putPart(char*& pos, int32_t& left, const std::string& text) {
    // The extra 1 is the terminator. Five characters need left >= 6 and leave 1, which the NUL
    // occupies. The sum is taken in 64 bits, and passing this test also proves that the size fits
    // the int32_t cast below.
    if (static_cast<int64_t>(text.size()) + 1 > left) {
        *pos = '\0';
        return false;
    }
    std::memcpy(pos, text.data(), text.size());
    pos += text.size();
    left -= static_cast<int32_t>(text.size());
    *pos = '\0';
    return true;
}

// The context is one part, and the code with its message another, so a cut can fall between them.
// "[read] 5: bad" in 10 bytes keeps "[read] ": 7 characters leave 3 bytes, too few for "5: bad"
// and its NUL.
bool putLinkParts(char*& pos, int32_t& left, const ErrorRecord* link) {
    if (link->context && !putPart(pos, left, std::string("[") + link->context + "] ")) return false;
    std::string codeText = std::to_string(link->code);
    if (link->message[0]) codeText += std::string(": ") + link->message;
    return putPart(pos, left, codeText);
}

}  // namespace

ErrorChain::ErrorChain(const ErrorChain& other) noexcept : head_(other.head_) {
    if (head_) ++head_->refcount;
}

ErrorChain& ErrorChain::operator=(const ErrorChain& other) noexcept {
    // Equal heads cover self-assignment and two handles on one chain; the count is already right
    // in both cases.
    if (head_ == other.head_) return *this;
    if (other.head_) ++other.head_->refcount;
    reset();
    head_ = other.head_;
    return *this;
}

ErrorChain& ErrorChain::operator=(ErrorChain&& other) noexcept {
    // Without this test a self-move would release the chain and end up empty.
    if (this == &other) return *this;
    reset();
    head_ = other.head_;
    other.head_ = nullptr;
    return *this;
}

void ErrorChain::reset() noexcept {
    releaseRecord(head_);
    head_ = nullptr;
}

ErrorChain ErrorChain::adopt(ErrorRecord* head) noexcept {
    ErrorChain chain;
    chain.head_ = head;
    return chain;
}

ErrorRecord* ErrorChain::detach() noexcept {
    ErrorRecord* head = head_;
    head_ = nullptr;
    return head;
}

void makeErrorV(ErrorChain& out, const char* context, int32_t code, const char* format, va_list args) {
    // The new record is complete before the assignment releases the old chain, so arguments may
    // still point into the messages `out` held.
    out = ErrorChain::adopt(newRecord(context, code, format, args));
}

void makeError(ErrorChain& out, const char* context, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    makeErrorV(out, context, code, format, args);
    va_end(args);
}

void wrapError(ErrorChain& out, ErrorChain& cause, const char* context, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ErrorRecord* record = newRecord(context, code, format, args);
    va_end(args);
    // The cause's reference moves into the new record, so no count changes and other holders of
    // the same cause keep theirs.
    record->next = cause.detach();
    out = ErrorChain::adopt(record);
}

void pushErrorV(ErrorChain& chain, const char* context, int32_t code, const char* format, va_list args) {
    ErrorRecord* record = newRecord(context, code, format, args);
    // Detaching first leaves `chain` empty, so the assignment below has nothing to release and the
    // old links live on behind the new record.
    record->next = chain.detach();
    chain = ErrorChain::adopt(record);
}

void pushError(ErrorChain& chain, const char* context, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pushErrorV(chain, context, code, format, args);
    va_end(args);
}

void setError(ErrorChain& out, const char* context, int32_t code, const char* format, ...) {
    out.reset();
    if (!format) {
        pushError(out, context, code, nullptr);
        return;
    }
    char buffer[512] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 511, format, args);
    va_end(args);
    // The finished text goes in as an argument, not as a format, so a percent sign inside it is
    // not interpreted again.
    pushError(out, context, code, "%s", buffer);
}

void makeImageError(ErrorChain& out, int32_t status) {
    out.reset();
    if (status == 0) return;
    static const char* const texts[] = {"cannot open file",        "error reading file",    "error in file format",
                                        "cannot allocate memory",  "format is not supported", "internal error",
                                        "error writing file"};
    // Status 1 maps to index 0 and status 7 to the last entry; the range test keeps negative and
    // larger values away from the table.
    const char* text = (status >= 1 && status <= 7) ? texts[status - 1] : "unknown error";
    pushError(out, nullptr, status, "%s", text);
}

int32_t getErrorCode(const ErrorChain& chain, int32_t depth) {
    const ErrorRecord* link = chain.head();
    for (int32_t i = 0; link && i < depth; ++i) link = link->next;
    // A negative depth skips the loop and leaves `link` at the head, so it has to be rejected here
    // to give 0.
    return (link && depth >= 0) ? link->code : 0;
}

void copyErrorChain(ErrorChain& destination, const ErrorChain& source) {
    if (!source) return;
    ErrorRecord* first = nullptr;
    // `tail` points at the pointer to fill next: first the list head, later the `next` of the
    // newest copy. After the loop that slot takes the destination's old chain. Since the copies
    // join it only then, source and destination may even be the same variable.
    ErrorRecord** tail = &first;
    for (const ErrorRecord* link = source.head(); link; link = link->next) {
        auto* copy = new ErrorRecord;
        copy->context = link->context;
        std::memcpy(copy->message, link->message, 511);
        copy->message[511] = '\0';
        copy->code = link->code;
        *tail = copy;
        tail = &copy->next;
    }
    *tail = destination.detach();
    destination = ErrorChain::adopt(first);
}

void formatErrorChain(const ErrorChain& chain, char* buffer, int32_t size) {
    if (!buffer) return;
    if (!chain) {
        if (size >= 1) {
            static const char text[] = "No error";
            // One byte is kept for the NUL: size 4 gives "No ".
            int32_t n = std::min<int32_t>(size - 1, sizeof(text) - 1);
            std::memcpy(buffer, text, static_cast<size_t>(n));
            buffer[n] = '\0';
        }
        return;
    }
    if (size <= 0) return;
    buffer[0] = '\0';
    if (size < 2) return;

    char* pos = buffer;
    int32_t left = size;
    const ErrorRecord* link = chain.head();
    if (!putLinkParts(pos, left, link)) return;
    for (link = link->next; link && left >= 2; link = link->next) {
        // The separator is written as far as it fits, then the link's parts whole or not at all.
        static const char separator[] = " | ";
        // With 3 bytes left, two separator characters and the NUL are written, and the short count
        // ends the output.
        int32_t n = std::min<int32_t>(left - 1, sizeof(separator) - 1);
        std::memcpy(pos, separator, static_cast<size_t>(n));
        pos += n;
        left -= n;
        *pos = '\0';
        if (n < static_cast<int32_t>(sizeof(separator) - 1)) return;
        if (!putLinkParts(pos, left, link)) return;
    }
}

void errorToStringN(RefString& out, const ErrorChain& chain, int32_t causeLimit) {
    // This test comes before the limit, so an empty chain reads "No error" even with a negative
    // limit.
    if (!chain) {
        out = "No error";
        return;
    }
    // Short texts are assembled without a heap block.
    char local[256];
    StringBuffer text(local, sizeof local, 0);
    text.setChunkSize(256);
    if (causeLimit >= 0) {
        const ErrorRecord* link = chain.head();
        appendLink(text, link);
        int32_t causes = 0;
        for (link = link->next; link && causes < causeLimit; link = link->next, ++causes) {
            text.append(" | ");
            appendLink(text, link);
        }
    }
    out = text.toRefString();
}

void errorToString(RefString& out, const ErrorChain& chain) { errorToStringN(out, chain, INT32_MAX); }

std::string errorText(const ErrorChain& chain) {
    RefString text;
    errorToString(text, chain);
    return text.str();
}

std::string formatErrorLines(const ErrorChain& chain, int32_t debugLevel) {
    std::string text;
    for (const ErrorRecord* link = chain.head(); link; link = link->next) {
        if (debugLevel > 1) {
            char prefix[600];
            // A prefix longer than the buffer is cut at 599 characters, while the message is
            // appended separately and stays whole.
            std::snprintf(prefix, sizeof prefix, "[%s] (%d): ", link->context ? link->context : "<unknown>",
                          link->code);
            text += prefix;
        }
        text += link->message;
        text += '\n';
    }
    return text;
}
