#include "foundation/telemetry/tracker.h"

#include "foundation/telemetry/telemetry_settings.h"

namespace ZUtils {

PluginInterface* Tracker::getInterface(int32_t id) {
    if (id == TrackingServicePersistentSettingsInterface::kInterfaceId)
        return static_cast<TrackingServicePersistentSettingsInterface*>(this);
    return PluginBase::getInterface(id);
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

Tracker* newTracker() { return new Tracker(); }

void deleteTracker(Tracker* tracker) { delete tracker; }

}  // namespace ZUtils
