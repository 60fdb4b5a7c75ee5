// ZUtils::Tracker, the library's usage-tracking service: it collects usage
// events of a product (plain events, numeric and text values, data blocks,
// exceptions and error chains) and hands them, on a worker thread of its own
// thread manager (track_event_loop.h), to a tracking provider chosen by the
// user's anonymous consent (telemetry_settings.h): 1 a provider of the
// telemetry plug-in library (telemetry_library.h), 2 the local text provider
// (console_track_provider.h), anything else none.
//
// The installer creates one tracker (newTracker) only for the consent
// operations: it reads both consent values at start-up, and its consent run
// action asks for the persistent-settings interface (id 2016090142) to write
// new values. It never calls initialize, so no provider is made, no plug-in
// is loaded and no event is sent. Every tracker works on the one
// process-wide TelemetrySettings object.
//
// Threads: the event operations may be called from any thread while the
// tracker is initialised. initialize, shutdown, setProductInfo,
// addAdditionalProduct and registerEvent take no lock and belong to one
// controlling thread, which must not run them while other threads send
// events.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/hash_map.h"
#include "foundation/plugin.h"
#include "foundation/refstring.h"
#include "foundation/telemetry/track_provider.h"

namespace ZUtils {

class ThreadManager;
class TrackerEventLoop;
class PConsoleTrackProvider;
class TrackingService;

// Result codes of the tracker's operations.
enum TrackerResult : int32_t {
    kTrackOk = 0,
    kTrackBadArgument = 1,       // registerEvent without a name; initialize without product code or version
    kTrackNotInitialized = 2,    // event operations; initialize: the consent turns tracking off
    kTrackLoopNotRunning = 3,    // the event was dropped: the loop is not running
    kTrackNoLoop = 4,            // event operations without a loop; shutdown when not initialised
    kTrackNoProvider = 5,        // initialize: no provider could be made
    kTrackBadConsent = 6,        // initialize: a consent value other than -1..2
    kTrackAlreadyInitialized = 7,
    kTrackEventKnown = 8,        // registerEvent: the id is registered and overwrite is false
    kTrackNoSession = 9,         // initialize: the loop found no provider or product code
    kTrackStartTimedOut = 10,
    kTrackThreadFailed = 11,
    kTrackProviderRefused1 = 12,  // initialize: the provider's initSession answered 1
    kTrackProviderRefused2 = 13,  // ... 2 (the local provider could not create its file)
    kTrackProviderRefused5 = 14,  // ... 5
    kTrackProviderRefused = 15,   // ... 3, 4 or another code
};

// The event-tracking interface (id 2016061542).
class EventTrackingInterface : public PluginInterface {
public:
    static constexpr int32_t kInterfaceId = 2016061542;
    int32_t getID() const override { return kInterfaceId; }
    const char* getName() const override { return "EVENT_TRACKING_INTERFACE"; }

    virtual int32_t registerEvent(int32_t id, const char* category, const char* name, bool overwrite) = 0;
    virtual int32_t trackEventById(int32_t id) = 0;
    virtual int32_t trackDoubleById(int32_t id, double value) = 0;
    virtual int32_t trackIntById(int32_t id, int32_t value) = 0;
    virtual int32_t trackInt64ById(int32_t id, int64_t value) = 0;
    virtual int32_t trackStringById(int32_t id, const RefString& value) = 0;
    virtual int32_t trackEvent(const char* category, const char* name) = 0;
    virtual int32_t trackDouble(const char* category, const char* name, double value) = 0;
    virtual int32_t trackInt(const char* category, const char* name, int32_t value) = 0;
    virtual int32_t trackInt64(const char* category, const char* name, int64_t value) = 0;
    virtual int32_t trackString(const char* category, const char* name, const RefString& value) = 0;
    virtual int32_t trackData(const char* category, const char* name, const void* data, uint64_t length,
                              const char* description) = 0;
};

// The exception-tracking interface (id 2016061543).
class ExceptionTrackingInterface : public PluginInterface {
public:
    static constexpr int32_t kInterfaceId = 2016061543;
    int32_t getID() const override { return kInterfaceId; }
    const char* getName() const override { return "EXCEPTION_TRACKING_INTERFACE"; }

    virtual int32_t trackException(const char* type, const char* function, const char* message,
                                   const char* stackTrace) = 0;
    virtual int32_t trackError(const ErrorChain& chain) = 0;
};

// The persistent-settings interface of a tracker (id 2016090142).
class TrackingServicePersistentSettingsInterface : public PluginInterface {
public:
    static constexpr int32_t kInterfaceId = 2016090142;

    int32_t getID() const override { return kInterfaceId; }
    const char* getName() const override { return "TRACKING_SERVICE_PERSISTENT_SETTINGS_INTERFACE"; }

    // See TelemetrySettings::writeFeedbackSettings: 0 on success.
    virtual int32_t writeFeedbackSettings(int32_t anonymized, int32_t personalized) = 0;
    // See TelemetrySettings::applyFeedbackSettings.
    virtual bool applyFeedbackSettings() = 0;
};

// The tracker's operations as a plug-in object; ZUtils::Tracker implements them.
class TrackingService : public PluginBase {
public:
    // The consent values (TelemetrySettings::getAnonymizedFeedback and
    // getPersonalizedFeedback); no initialisation needed.
    virtual int32_t getAnonymizedFeedback(bool reload) = 0;
    virtual int32_t getPersonalizedFeedback(bool reload) = 0;

    virtual bool isInitialized() const = 0;
    // Code and name are stored (null clears them); the version is stored, or
    // "0.0" when null or empty; the build only when non-null and non-empty.
    virtual void setProductInfo(const char* code, const char* name, const char* version, const char* build) = 0;
    // Appends a copy (sharing its strings) to the additional products, which
    // the provider receives with the session; answers the stored copy.
    virtual ProductInfo addAdditionalProduct(const ProductInfo& product) = 0;
    // Starts a tracking session (codes under TrackerResult; 0 on success).
    virtual int32_t initialize() = 0;
    // Ends the session after delivering the queued events: 0, or 4 when not
    // initialised.
    virtual int32_t shutdown() = 0;
    virtual TrackingService* getTrackingService() = 0;

    virtual int32_t registerEvent(int32_t id, const char* category, const char* name, bool overwrite) = 0;
    virtual int32_t trackEventById(int32_t id) = 0;
    virtual int32_t trackEvent(const char* category, const char* name) = 0;
    virtual int32_t trackDoubleById(int32_t id, double value) = 0;
    virtual int32_t trackIntById(int32_t id, int32_t value) = 0;
    virtual int32_t trackInt64ById(int32_t id, int64_t value) = 0;
    virtual int32_t trackStringById(int32_t id, const RefString& value) = 0;
    virtual int32_t trackDouble(const char* category, const char* name, double value) = 0;
    virtual int32_t trackInt(const char* category, const char* name, int32_t value) = 0;
    virtual int32_t trackInt64(const char* category, const char* name, int64_t value) = 0;
    virtual int32_t trackString(const char* category, const char* name, const RefString& value) = 0;
    virtual int32_t trackData(const char* category, const char* name, const void* data, uint64_t length,
                              const char* description) = 0;
    virtual int32_t trackException(const char* type, const char* function, const char* message,
                                   const char* stackTrace) = 0;
    virtual int32_t trackError(const ErrorChain& chain) = 0;

    virtual int32_t writeFeedbackSettings(int32_t anonymized, int32_t personalized) = 0;
    virtual bool applyFeedbackSettings() = 0;
};

class Tracker : public TrackingService,
                public EventTrackingInterface,
                public ExceptionTrackingInterface,
                public TrackingServicePersistentSettingsInterface {
public:
    // Uninitialised, with the built-in event names registered.
    Tracker();
    // Stops the session fast (queued events are dropped), then frees the
    // loop, the providers and the thread manager - except what a worker that
    // did not stop in time may still use, which is left allocated.
    ~Tracker() override;

    // The interface sub-object for ids 2016061542, 2016061543 and 2016090142;
    // null for any other id.
    PluginInterface* getInterface(int32_t id) override;
    // Interfaces are sub-objects of the tracker: nothing to free.
    void releaseInterface(PluginInterface* interface) override;

    int32_t getAnonymizedFeedback(bool reload) override;
    int32_t getPersonalizedFeedback(bool reload) override;

    bool isInitialized() const override { return initialized_.load(); }
    void setProductInfo(const char* code, const char* name, const char* version, const char* build) override;
    ProductInfo addAdditionalProduct(const ProductInfo& product) override;

    // 7 when initialised already; 1 without product code or version; then by
    // the anonymous consent: -1 or 0 give 2, 1 a plug-in provider (5 when
    // none is made), 2 the local text provider, anything else 6. A provider
    // of an earlier initialisation is reused. Then the loop starts: 0 when it
    // runs; 11 when the thread did not start; 9 without provider or product
    // code; 10 when it did not run within 20 s; 12 to 15 when the provider
    // refused the session (its code 1, 2, 5, other). -1 when the worker of
    // an earlier session is still busy with the provider.
    int32_t initialize() override;
    int32_t shutdown() override;
    TrackingService* getTrackingService() override { return this; }

    // 1 for a null name; 8 when the id is known and `overwrite` is false;
    // else stores (category, name) for the id and answers 0.
    int32_t registerEvent(int32_t id, const char* category, const char* name, bool overwrite) override;

    // Event operations: 2 when not initialised, 4 without a loop, 3 when the
    // loop does not run (the event is dropped), 0 when queued. Category and
    // name are cut to 255 characters; null reads as "".
    int32_t trackEvent(const char* category, const char* name) override;
    int32_t trackDouble(const char* category, const char* name, double value) override;
    int32_t trackInt(const char* category, const char* name, int32_t value) override;
    int32_t trackInt64(const char* category, const char* name, int64_t value) override;
    // The text is copied when not empty.
    int32_t trackString(const char* category, const char* name, const RefString& value) override;
    // `length` bytes of `data` are copied (null data sends an empty block);
    // -1 when memory for the copy ran out.
    int32_t trackData(const char* category, const char* name, const void* data, uint64_t length,
                      const char* description) override;
    // Category = the type ("<null>" when null), name = the function.
    int32_t trackException(const char* type, const char* function, const char* message,
                           const char* stackTrace) override;
    // One exception event per link of the chain, head first (empty category,
    // name = context, text = message, value = code); the result of the last
    // one; -1 for an empty chain.
    int32_t trackError(const ErrorChain& chain) override;

    // By id: the registered category and name, or "None" and the id in
    // decimal for an unknown id. Both integer forms send a 64-bit value.
    int32_t trackEventById(int32_t id) override;
    int32_t trackDoubleById(int32_t id, double value) override;
    int32_t trackIntById(int32_t id, int32_t value) override;
    int32_t trackInt64ById(int32_t id, int64_t value) override;
    int32_t trackStringById(int32_t id, const RefString& value) override;

    int32_t writeFeedbackSettings(int32_t anonymized, int32_t personalized) override;
    bool applyFeedbackSettings() override;

    // PluginInterface (for each interface): the tracker that holds it.
    PluginBase* getPlugin() const override { return static_cast<TrackingService*>(const_cast<Tracker*>(this)); }

private:
    // Hands the event to the loop (codes of the event operations).
    int32_t send(const TrackEvent& event);
    // Category and name registered for `id`, or "None" and the id in decimal
    // (written into `number`, which must outlive their use).
    void lookupEvent(int32_t id, const char*& category, const char*& name, char (&number)[33]) const;
    // Stops the loop and frees it once its worker has left; a loop whose
    // worker is still busy is abandoned (left allocated) together with the
    // providers it may be calling. False in that case.
    bool retireLoop(bool fast);

    ThreadManager* threadManager_ = nullptr;
    ProductInfo product_;
    DynArray<ProductInfo> additionalProducts_{0};  // grows by doubling
    PConsoleTrackProvider* consoleProvider_ = nullptr;
    TrackProviderBase* pluginProvider_ = nullptr;
    TrackProviderBase* activeProvider_ = nullptr;
    TrackerEventLoop* loop_ = nullptr;
    std::atomic<bool> initialized_{false};
    IntHashMap<RefStringPair> eventNames_;
};

// A new tracker; the caller hands it back with deleteTracker.
Tracker* newTracker();
// Deletes `tracker` (null allowed).
void deleteTracker(Tracker* tracker);

}  // namespace ZUtils
