// What the usage-tracking service hands to a tracking provider: the product
// being tracked (ProductInfo), one usage event (TrackEvent), and the provider
// interface itself (ZUtils::TrackProviderBase).
//
// A provider is either the local text provider (console_track_provider.h) or
// one made by the telemetry plug-in library (telemetry_library.h). The
// tracker's event loop (track_event_loop.h) is the only caller of a
// provider's operations, and calls them from its one worker thread.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/plugin.h"
#include "foundation/refstring.h"

// The product a tracking session is about. `extra` is carried along with the
// record but set by nothing in this program.
struct ProductInfo {
    RefString code;
    RefString name;
    RefString version;
    RefString build;
    RefString extra;
};

// Kinds of TrackEvent.
enum TrackEventKind : int32_t {
    kTrackPlain = 0,
    kTrackDouble = 1,
    kTrackInteger = 2,
    kTrackText = 3,
    kTrackException = 4,
    kTrackData = 5,
};

// One usage event. It owns its two heap parts (`text`, `extra`); copies are
// deep. Category and name are cut to 255 characters.
struct TrackEvent {
    static constexpr int32_t kFieldSize = 256;

    int32_t kind = kTrackPlain;
    char category[kFieldSize] = {};
    char name[kFieldSize] = {};
    // kTrackDouble: asDouble; kTrackInteger: asInt64; kTrackException: the
    // error code of an error-chain record (0 otherwise); kTrackData: the
    // length of the data block in `text`.
    union {
        double asDouble;
        int64_t asInt64;
        uint64_t asLength;
    } value{};
    // The text value, the exception message, or the data block (value.asLength
    // bytes, not terminated); null when there is none.
    char* text = nullptr;
    // The stack trace of an exception or the description of a data block; null
    // when there is none.
    char* extra = nullptr;
    // Link of the event loop's queue; meaningless elsewhere.
    TrackEvent* next = nullptr;

    TrackEvent() = default;
    TrackEvent(const TrackEvent& other);
    TrackEvent& operator=(const TrackEvent& other);
    ~TrackEvent() { freeHeapParts(); }

    // Copies `text` into category or name, cut to 255 characters; null gives "".
    void setCategory(const char* text);
    void setName(const char* text);
    // Replaces `text` with a copy of the NUL-terminated `value` (null clears).
    // False when memory ran out (the field is then null).
    bool setText(const char* value);
    // Replaces `text` with a copy of `length` bytes of `data` and stores the
    // length. False when memory ran out (the field is then null, length 0).
    bool setData(const void* data, uint64_t length);
    // Replaces `extra` with a copy of `value` (null clears).
    bool setExtra(const char* value);
    // Takes over every field of `other`, which keeps no heap part; the queue
    // link is not moved.
    void takeFrom(TrackEvent& other);
    // Frees `text` and `extra` and clears them.
    void freeHeapParts();
};

namespace ZUtils {

// A tracking provider: opens a tracking session, receives the events of the
// session one by one, and closes it.
class TrackProviderBase : public PluginBase {
public:
    // Opens the session for `product` (never null when called by the event
    // loop, its code not empty). `directory` is where a provider may keep
    // files (null: its own choice). `additionalProducts` lists further
    // products of the session. 0 on success; any other value refuses the
    // session (the tracker turns 1..5 into its own codes).
    virtual int32_t initSession(const ProductInfo* product, const char* directory,
                                const DynArray<ProductInfo>* additionalProducts) = 0;
    // Closes the session. 0 on success.
    virtual int32_t finishSession() = 0;
    // Delivers one event of the open session; the event stays the caller's.
    virtual int32_t handleEvent(const TrackEvent* event) = 0;
};

}  // namespace ZUtils
