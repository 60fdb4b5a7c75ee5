// RefString: the program's string. One pointer to a shared, reference-counted
// block of 8-bit NUL-terminated text; copies share the block and a write first
// makes the handle the block's sole owner (copy on write).
//
// A null handle reads as the empty string, and it also marks an unset value:
// code that asks "is this value set?" tests isNull(). Operations keep the
// difference between null and "" as documented on each of them.
//
// Reference counts change atomically, so handles to one block may be copied
// and released on different threads; one handle object is not shared between
// threads. The text is bytes (UTF-8 in practice); nothing here interprets it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The library's allocation functions: thin wrappers of malloc, realloc and free.
void* memAlloc(size_t size);
void* memRealloc(void* block, size_t size);
void memFree(void* block);

struct RefStringData {
    char* data = nullptr;               // NUL-terminated text, owned
    std::atomic<int32_t> refcount{1};   // handles sharing the block
    int32_t size = 0;                   // length + 1 while the length is known
    int32_t lengthUnknown = 0;          // -1 after mutableData() handed the buffer out
};

class RefString {
public:
    RefString() noexcept = default;
    // A null text gives a null handle; "" gives a block holding "".
    RefString(const char* text);  // NOLINT(google-explicit-constructor): strings convert freely
    explicit RefString(std::string_view text);
    RefString(const RefString& other) noexcept;
    RefString(RefString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ~RefString() { release(); }

    RefString& operator=(const RefString& other) noexcept;  // copyAssign
    RefString& operator=(RefString&& other) noexcept;       // moveAssign
    RefString& operator=(const char* text) { return assign(text); }

    // At most `length` bytes of `text`, stopping early at a NUL. A null text
    // or a negative length gives a null handle; length 0 gives "".
    static RefString fromText(const char* text, int32_t length);

    // Drops this handle's reference; the handle becomes null.
    void release() noexcept;

    // Null text: release. The handle's own text: nothing. Otherwise a copy.
    RefString& assign(const char* text);

    // Makes the handle the sole owner of a buffer of exactly n + 1 bytes, with
    // size = n + 1, terminated at n. With `keep`, the old text survives up to
    // n bytes, copied by its length (embedded NULs included). A negative n
    // leaves the handle null. The bytes between the old length and n are the
    // caller's to fill (through mutableData, then setLength).
    void resizeBuffer(int32_t n, bool keep);

    // Null text: nothing. Appending "" to a null handle gives "". Safe when
    // `text` points into this string's own buffer.
    RefString& append(const char* text);
    RefString& append(const RefString& other);
    // At most `count` bytes, stopping early at a NUL. A count of 0 on a null
    // handle leaves it null.
    RefString& appendN(const char* text, int32_t count);

    // n <= 0: release. The bytes added by growth are set to `fill` (NUL
    // leaves them for the caller to write over). The text is terminated at n.
    void resize(int32_t n, char fill);

    // A writable pointer to the text (null for a null handle) after making the
    // handle the sole owner. The length is recounted with strlen until an
    // operation sets it again (setLength, resize, appendN, resizeBuffer).
    char* mutableData();

    // After mutableData() or resize() made this handle the sole owner:
    // n < 0 recounts with strlen when the length is unknown (after
    // mutableData) and keeps a known one, n > 0 cuts at n (never beyond the
    // buffer), n == 0 releases (null handle). Should the block be shared
    // again by then, this handle takes its own copy first, so other holders
    // keep their text.
    void setLength(int32_t n);

    int32_t length() const noexcept;
    bool isNull() const noexcept { return block_ == nullptr; }
    bool empty() const noexcept { return length() == 0; }
    // The text, or nullptr for a null handle.
    const char* data() const noexcept { return block_ ? block_->data : nullptr; }
    // The text, "" for a null handle.
    const char* c_str() const noexcept { return block_ ? block_->data : ""; }
    std::string_view view() const noexcept { return {c_str(), static_cast<size_t>(length())}; }
    std::string str() const { return std::string(view()); }
    // How many handles share this block (0 for a null handle); for tests and checks.
    int32_t useCount() const noexcept { return block_ ? block_->refcount.load() : 0; }

    // Text comparison: a null handle compares as "". Use isNull() to tell them apart.
    friend bool operator==(const RefString& a, const RefString& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const RefString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const RefString& a, const char* b) noexcept {
        return a.view() == std::string_view(b ? b : "");
    }
    friend auto operator<=>(const RefString& a, const RefString& b) noexcept { return a.view() <=> b.view(); }

private:
    explicit RefString(RefStringData* block) noexcept : block_(block) {}
    static RefStringData* newBlock(int32_t bufferLength);
    bool isSoleOwner() const noexcept;

    RefStringData* block_ = nullptr;
};

// Two strings, as key/value pairs and similar records.
struct RefStringPair {
    RefString first;
    RefString second;
};

// One token of a split: the text with its length.
struct RefStringToken {
    RefString text;
    int32_t length = 0;
};

