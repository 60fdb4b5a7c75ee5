// ZUtils::Tracker as the installer uses it: the holder of the consent
// operations of the usage-tracking service. The installer creates one tracker
// at start-up (newTracker), reads both consent values, and its consent run
// action asks the tracker for the persistent-settings interface (id
// 2016090142) to write new values. Every tracker works on the one
// process-wide TelemetrySettings object. Event tracking (initialising a
// provider, sending events) is not part of this build: the installer never
// initialises the service.
#pragma once

#include <cstdint>

#include "foundation/plugin.h"
#include "foundation/refstring.h"

namespace ZUtils {

class Tracker;

// The persistent-settings interface of a tracker.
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

class Tracker : public PluginBase, public TrackingServicePersistentSettingsInterface {
public:
    Tracker() = default;
    ~Tracker() override = default;

    // The persistent-settings interface for its id; null for any other id.
    PluginInterface* getInterface(int32_t id) override;
    // Interfaces are sub-objects of the tracker: nothing to free.
    void releaseInterface(PluginInterface* interface) override;

    // The consent values (TelemetrySettings::getAnonymizedFeedback and
    // getPersonalizedFeedback).
    virtual int32_t getAnonymizedFeedback(bool reload);
    virtual int32_t getPersonalizedFeedback(bool reload);

    int32_t writeFeedbackSettings(int32_t anonymized, int32_t personalized) override;
    bool applyFeedbackSettings() override;

    // PluginInterface: the tracker that holds the interface.
    PluginBase* getPlugin() const override { return const_cast<Tracker*>(this); }
};

// A new tracker; the caller hands it back with deleteTracker.
Tracker* newTracker();
// Deletes `tracker` (null allowed).
void deleteTracker(Tracker* tracker);

}  // namespace ZUtils
