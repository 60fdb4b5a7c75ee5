// Test driver: loads the telemetry plug-in library the way the tracker does,
// from wherever this executable lies, and prints what happened as
// "name=value" lines on standard output.
//
//   telemetry_probe provider   createProvider twice: "provider=", "open=",
//                              "usable=", "second="
//   telemetry_probe bare       whether the loader finds the library by its
//                              bare name: "bare="
//   telemetry_probe session    a tracker session on the consent of the
//                              environment: "initialize=", event results,
//                              "shutdown="
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "foundation/telemetry/telemetry_library.h"
#include "foundation/telemetry/tracker.h"

namespace {

int probeProvider() {
    ZUtils::TrackProviderBase* first = TelemetryLibrary::createProvider();
    std::printf("provider=%d\n", first != nullptr);
    std::printf("open=%d\n", TelemetryLibrary::instance().isOpen());
    std::printf("usable=%d\n", TelemetryLibrary::instance().isUsable());
    ZUtils::TrackProviderBase* second = TelemetryLibrary::createProvider();
    std::printf("second=%d\n", second != nullptr);
    TelemetryLibrary::releaseProvider(&first);
    TelemetryLibrary::releaseProvider(&second);
    std::printf("released=%d\n", first == nullptr && second == nullptr);
    return 0;
}

int probeBare() {
    void* handle = ::dlopen(kTelemetryLibraryName, RTLD_LAZY | RTLD_LOCAL);
    std::printf("bare=%d\n", handle != nullptr);
    if (handle) ::dlclose(handle);
    return 0;
}

int probeSession() {
    ZUtils::Tracker* tracker = ZUtils::newTracker();
    tracker->setProductInfo("probe", "Probe", "1.2", "77");
    ProductInfo other;
    other.code = "other";
    (void)tracker->addAdditionalProduct(other);
    int32_t result = tracker->initialize();
    std::printf("initialize=%d\n", result);
    if (result == 0) {
        std::printf("event=%d\n", tracker->trackEvent("cat", "plain"));
        std::printf("int64=%d\n", tracker->trackInt64("cat", "big", 5000000000LL));
        std::printf("string=%d\n", tracker->trackString("cat", "text", RefString("hello")));
        std::printf("shutdown=%d\n", tracker->shutdown());
    }
    ZUtils::deleteTracker(tracker);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    if (std::strcmp(argv[1], "provider") == 0) return probeProvider();
    if (std::strcmp(argv[1], "bare") == 0) return probeBare();
    if (std::strcmp(argv[1], "session") == 0) return probeSession();
    return 2;
}
