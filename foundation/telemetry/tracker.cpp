/*
 * Turns calls of the event operations into TrackEvent records and runs the session that delivers
 * them. An event operation checks initialized_, fills a TrackEvent on its stack and passes it to
 * send, which posts it to the loop; the ById forms look up their names first and then join the
 * same path. initialize picks the provider by consent, replaces the loop and sets initialized_
 * once the session is open. shutdown clears the flag and stops the loop but keeps it and the
 * provider for later. The provider must outlive the loop's worker, which decides the order of
 * teardown.
 */
#include "foundation/telemetry/tracker.h"

#include <cstdio>
#include <new>

#include "foundation/telemetry/console_track_provider.h"
#include "foundation/telemetry/telemetry_library.h"
#include "foundation/telemetry/telemetry_settings.h"
#include "foundation/telemetry/track_event_loop.h"
#include "foundation/threads.h"

namespace ZUtils {

namespace {

struct BuiltInEventName {
    int32_t id;
    const char* category;
    const char* name;
};

// The event names every tracker starts with. The installer sends no event;
// only the row of id 0 is fixed.
constexpr BuiltInEventName kBuiltInEventNames[] = {
    {0, "None", "None"},
};

// How long a retiring loop's worker may take to leave, once the stop's own
// wait is over, before the loop is given up as stuck.
constexpr uint32_t kWorkerLeaveMs = 2000;

}  // namespace

Tracker::Tracker() {
    for (const BuiltInEventName& row : kBuiltInEventNames) {
        eventNames_[row.id] = RefStringPair{RefString(row.category), RefString(row.name)};
    }
}

Tracker::~Tracker() {
    // Cleared first so that event operations answer kTrackNotInitialized while the loop goes away.
    initialized_.store(false);
    const bool loopGone = retireLoop(true);
    // The providers go only after the loop, because its worker may call them until it has left
    // run.
    if (loopGone) {
        TelemetryLibrary::releaseProvider(&pluginProvider_);
        delete consoleProvider_;
    }
    // Otherwise a worker may still be inside a provider: both stay allocated
    // (and the plug-in library loaded) for the rest of the process.
    pluginProvider_ = nullptr;
    consoleProvider_ = nullptr;
    activeProvider_ = nullptr;
    releaseThreadManager(threadManager_);
}

// The verdict comes from waitForWorker, since stop may return with the worker still busy. With the
// default 500 ms steps a fast stop waits up to 30 x 500 ms = 15 s, and the worker then gets 2 s
// more. Deleting the loop without this check could block for good, as its destructor waits without
// a limit.
bool Tracker::retireLoop(bool fast) {
    if (!loop_) return true;
    (void)loop_->stop(fast);
    if (!loop_->waitForWorker(kWorkerLeaveMs)) {
        loop_ = nullptr;  // abandoned: its worker still runs in it
        return false;
    }
    delete loop_;
    loop_ = nullptr;
    return true;
}

// Tracker holds three PluginInterface bases, one per interface, so each cast names the one meant;
// a plain conversion of this would be ambiguous.
PluginInterface* Tracker::getInterface(int32_t id) {
    switch (id) {
        case EventTrackingInterface::kInterfaceId: return static_cast<EventTrackingInterface*>(this);
        case ExceptionTrackingInterface::kInterfaceId: return static_cast<ExceptionTrackingInterface*>(this);
        case TrackingServicePersistentSettingsInterface::kInterfaceId:
            return static_cast<TrackingServicePersistentSettingsInterface*>(this);
        default: return nullptr;
    }
}

void Tracker::releaseInterface(PluginInterface*) {}

int32_t Tracker::getAnonymizedFeedback(bool reload) {
    return TelemetrySettings::instance().getAnonymizedFeedback(reload);
}

int32_t Tracker::getPersonalizedFeedback(bool reload) {
    return TelemetrySettings::instance().getPersonalizedFeedback(reload);
}

int32_t Tracker::writeFeedbackSettings(int32_t anonymized, int32_t personalized) {
    return TelemetrySettings::instance().writeFeedbackSettings(anonymized, personalized);
}

bool Tracker::applyFeedbackSettings() { return TelemetrySettings::instance().applyFeedbackSettings(); }

// ---------------------------------------------------------------------------
// Session

void Tracker::setProductInfo(const char* code, const char* name, const char* version, const char* build) {
    product_.code = code;
    product_.name = name;
    // After a call the version is never empty, so the version check in initialize fails only when
    // no product was set.
    product_.version = version && *version ? version : "0.0";
    if (build && *build) product_.build = build;
}

ProductInfo Tracker::addAdditionalProduct(const ProductInfo& product) {
    additionalProducts_.append(product);
    return additionalProducts_.back();
}

// Refusals before the start leave loop_ untouched. A failed start leaves initialized_ false but
// keeps the loop and the provider, so a later call can try again: it checks that the old worker
// has left, then replaces the loop.
int32_t Tracker::initialize() {
    if (initialized_.load()) return kTrackAlreadyInitialized;
    if (product_.code.empty() || product_.version.empty()) return kTrackBadArgument;
    // The worker of an earlier session that did not stop in time may still
    // be calling the provider: neither may be replaced or reused under it.
    if (loop_ && !loop_->waitForWorker(1)) return -1;

    switch (getAnonymizedFeedback(false)) {
        case -1:
        case 0: return kTrackNotInitialized;
        case 1:
            // The consent decides only while no provider is chosen. After a session with consent
            // 1, a second initialize under consent 2 still uses the plug-in provider.
            if (!activeProvider_) {
                TelemetryLibrary::releaseProvider(&pluginProvider_);
                pluginProvider_ = TelemetryLibrary::createProvider();
                if (!pluginProvider_) return kTrackNoProvider;
                activeProvider_ = pluginProvider_;
            }
            break;
        case 2:
            if (!activeProvider_) {
                delete consoleProvider_;
                consoleProvider_ = new (std::nothrow) PConsoleTrackProvider();
                if (!consoleProvider_) return kTrackNoProvider;
                activeProvider_ = consoleProvider_;
            }
            break;
        default: return kTrackBadConsent;
    }

    if (!threadManager_) threadManager_ = newThreadManager();
    // waitForWorker answered true above, so this destructor finds no worker to wait for. The new
    // loop starts idle, with no stop request left from the last session.
    delete loop_;
    loop_ = new TrackerEventLoop();

    TrackingSessionParams params;
    params.product = &product_;
    TelemetrySettings::instance().getFeedbackDirectory(params.directory);
    params.additionalProducts = &additionalProducts_;
    switch (loop_->start(params, activeProvider_, threadManager_)) {
        // The flag is set only once the session is open, so event operations are turned away until
        // then.
        case TrackerEventLoop::kRunning: initialized_.store(true); return kTrackOk;
        case TrackerEventLoop::kStartFailed: return kTrackThreadFailed;
        case TrackerEventLoop::kNoSession: return kTrackNoSession;
        case TrackerEventLoop::kStartTimedOut: return kTrackStartTimedOut;
        case TrackerEventLoop::kSessionRefused:
            switch (loop_->providerResult()) {
                case 1: return kTrackProviderRefused1;
                case 2: return kTrackProviderRefused2;
                case 5: return kTrackProviderRefused5;
                default: return kTrackProviderRefused;
            }
        default: return -1;
    }
}

int32_t Tracker::shutdown() {
    if (!initialized_.load()) return kTrackNoLoop;
    // Clearing the flag before the stop turns new events away while the queue drains. The answer
    // of stop is dropped, so the result is 0 even when the worker is still busy after 60 x 500 ms
    // = 30 s; an initialize that still finds it busy answers -1.
    initialized_.store(false);
    // The loop and the provider stay for the next initialize or the destructor.
    if (loop_) (void)loop_->stop(false);
    return kTrackOk;
}

// ---------------------------------------------------------------------------
// Events

int32_t Tracker::registerEvent(int32_t id, const char* category, const char* name, bool overwrite) {
    if (!name) return kTrackBadArgument;
    // Id 0 is registered by the constructor, so registering it without overwrite answers
    // kTrackEventKnown.
    if (!overwrite && eventNames_.get(id)) return kTrackEventKnown;
    eventNames_[id] = RefStringPair{RefString(category), RefString(name)};
    return kTrackOk;
}

// An unregistered id 42 gives "None" and "42". For a registered id the pointers lead into strings
// held by eventNames_, so they are good only until that entry changes. The longest number,
// "-2147483648", needs 12 of the 33 bytes with its NUL.
void Tracker::lookupEvent(int32_t id, const char*& category, const char*& name, char (&number)[33]) const {
    if (const RefStringPair* names = eventNames_.get(id)) {
        category = names->first.c_str();
        name = names->second.c_str();
        return;
    }
    std::snprintf(number, sizeof number, "%d", id);
    category = "None";
    name = number;
}

// post makes a deep copy, so the caller's event may end with its stack frame. The result comes
// from the loop state read after the post, not from the answer of post.
int32_t Tracker::send(const TrackEvent& event) {
    TrackerEventLoop* loop = loop_;
    if (!loop) return kTrackNoLoop;
    (void)loop->post(&event);
    return loop->state() == TrackerEventLoop::kRunning ? kTrackOk : kTrackLoopNotRunning;
}

int32_t Tracker::trackEvent(const char* category, const char* name) {
    if (!initialized_.load()) return kTrackNotInitialized;
    TrackEvent event;
    event.kind = kTrackPlain;
    event.setCategory(category);
    event.setName(name);
    return send(event);
}

int32_t Tracker::trackDouble(const char* category, const char* name, double value) {
    if (!initialized_.load()) return kTrackNotInitialized;
    TrackEvent event;
    event.kind = kTrackDouble;
    event.setCategory(category);
    event.setName(name);
    event.value.asDouble = value;
    return send(event);
}

int32_t Tracker::trackInt(const char* category, const char* name, int32_t value) {
    return trackInt64(category, name, value);
}

int32_t Tracker::trackInt64(const char* category, const char* name, int64_t value) {
    if (!initialized_.load()) return kTrackNotInitialized;
    TrackEvent event;
    event.kind = kTrackInteger;
    event.setCategory(category);
    event.setName(name);
    event.value.asInt64 = value;
    return send(event);
}

int32_t Tracker::trackString(const char* category, const char* name, const RefString& value) {
    if (!initialized_.load()) return kTrackNotInitialized;
    TrackEvent event;
    event.kind = kTrackText;
    event.setCategory(category);
    event.setName(name);
    // An empty string still goes out as a text event, with text left null; -1 means the copy
    // failed and nothing was sent.
    if (!value.empty() && !event.setText(value.c_str())) return -1;
    return send(event);
}

int32_t Tracker::trackData(const char* category, const char* name, const void* data, uint64_t length,
                           const char* description) {
    if (!initialized_.load()) return kTrackNotInitialized;
    TrackEvent event;
    event.kind = kTrackData;
    event.setCategory(category);
    event.setName(name);
    // When either copy fails, the event's destructor frees the part that was already made.
    if (!event.setData(data, length) || !event.setExtra(description)) return -1;
    return send(event);
}

int32_t Tracker::trackException(const char* type, const char* function, const char* message,
                                const char* stackTrace) {
    if (!initialized_.load()) return kTrackNotInitialized;
    TrackEvent event;
    event.kind = kTrackException;
    event.setCategory(type ? type : "<null>");
    event.setName(function);
    // The event's value stays 0 here, whereas trackError stores the record's code in it.
    if (!event.setText(message) || !event.setExtra(stackTrace)) return -1;
    return send(event);
}

int32_t Tracker::trackError(const ErrorChain& chain) {
    if (chain.empty()) return -1;
    int32_t result = -1;
    for (const ErrorRecord* record = chain.head(); record; record = record->next) {
        // Tested for each link, like the copy below. An early return leaves the links before it
        // already handed to send; only a full pass answers the result of the last one.
        if (!initialized_.load()) return kTrackNotInitialized;
        TrackEvent event;
        event.kind = kTrackException;
        event.setName(record->context);
        event.value.asInt64 = record->code;
        if (!event.setText(record->message)) return -1;
        result = send(event);
    }
    return result;
}

int32_t Tracker::trackEventById(int32_t id) {
    // For an unknown id, name points into this buffer. It must live through the call of
    // trackEvent, which copies the name into the event before returning.
    char number[33];
    const char* category;
    const char* name;
    lookupEvent(id, category, name, number);
    return trackEvent(category, name);
}

int32_t Tracker::trackDoubleById(int32_t id, double value) {
    char number[33];
    const char* category;
    const char* name;
    lookupEvent(id, category, name, number);
    return trackDouble(category, name, value);
}

// Goes through the 64-bit form, so the id is looked up once and the value travels as
// kTrackInteger.
int32_t Tracker::trackIntById(int32_t id, int32_t value) { return trackInt64ById(id, value); }

int32_t Tracker::trackInt64ById(int32_t id, int64_t value) {
    char number[33];
    const char* category;
    const char* name;
    lookupEvent(id, category, name, number);
    return trackInt64(category, name, value);
}

int32_t Tracker::trackStringById(int32_t id, const RefString& value) {
    char number[33];
    const char* category;
    const char* name;
    lookupEvent(id, category, name, number);
    return trackString(category, name, value);
}

Tracker* newTracker() { return new Tracker(); }

void deleteTracker(Tracker* tracker) { delete tracker; }

}  // namespace ZUtils
