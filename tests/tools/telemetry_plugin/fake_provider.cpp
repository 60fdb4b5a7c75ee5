// A stand-in for the telemetry plug-in library. Its provider appends one
// line per call to the file named by FAKE_TELEMETRY_LOG (when set), and its
// initSession answers the number in FAKE_TELEMETRY_INIT_RESULT (0 when unset).
#include <cstdio>
#include <cstdlib>

#include "foundation/telemetry/track_provider.h"

namespace {

class FakeProvider : public ZUtils::TrackProviderBase {
public:
    int32_t initSession(const ProductInfo* product, const char* directory,
                        const DynArray<ProductInfo>* additionalProducts) override {
        // A null directory is logged as "(null)" because passing null to %s is undefined. A null
        // product list is logged as -1, which keeps it apart from an empty list, logged as 0.
        log("init %s %s %s dir=%s additional=%d", product->code.c_str(), product->version.c_str(),
            product->build.c_str(), directory ? directory : "(null)",
            additionalProducts ? additionalProducts->count() : -1);
        // Read on each call, so a test can change the answer between sessions. Text that does not
        // start with a number gives 0 through atoi.
        const char* result = std::getenv("FAKE_TELEMETRY_INIT_RESULT");
        return result ? std::atoi(result) : 0;
    }
    int32_t finishSession() override {
        log("finish");
        return 0;
    }
    int32_t handleEvent(const TrackEvent* event) override {
        // The text is read only for kTrackText events and only when it is not null; otherwise the
        // line ends with an empty field after the number.
        log("event %d [%s] (%s) %lld %s", event->kind, event->category, event->name,
            static_cast<long long>(event->value.asInt64), event->kind == kTrackText && event->text ? event->text : "");
        return 0;
    }

private:
    // Opens in append mode and closes again per call, so lines from successive sessions accumulate
    // and are on file as soon as the call returns. A file that cannot be opened drops the line
    // silently. Arguments go straight to fprintf, so they must be plain values matching the
    // format.
    template <typename... Args>
    void log(const char* format, Args... args) {
        const char* path = std::getenv("FAKE_TELEMETRY_LOG");
        if (!path) return;
        if (std::FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, format, args...);
            std::fputc('\n', file);
            std::fclose(file);
        }
    }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZUtils::TrackProviderBase* newZyndoTelemetryProvider() {
    return new FakeProvider();
}

// Clears the caller's pointer, so a second call with the same variable deletes null and does
// nothing. The argument itself must not be null.
__attribute__((visibility("default"))) void deleteZyndoTelemetryProvider(ZUtils::TrackProviderBase** provider) {
    delete *provider;
    *provider = nullptr;
}

#if !defined(FAKE_TELEMETRY_NO_COPYRIGHT)
__attribute__((visibility("default"))) const char* getZyndoTelemetryProviderCopyright() {
    return "Test stand-in";
}
#endif

#if !defined(FAKE_TELEMETRY_NO_REPORTER)
__attribute__((visibility("default"))) void* newKXReporter() { return nullptr; }
__attribute__((visibility("default"))) void deleteKXReporter(void** reporter) { *reporter = nullptr; }
#endif

}  // extern "C"
