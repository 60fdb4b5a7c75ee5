// The telemetry plug-in library: the separate component whose providers send
// usage events when the user agreed to anonymous tracking (consent 1). The
// tracker asks TelemetryLibrary for a provider and hands it back through it;
// the library is loaded on the first request and unloaded at process exit.
//
// The library "libprax_telemetry.so" is loaded only from the directory of the
// file that holds this code (the executable, or the library it is linked
// into), by its full path. It is never looked up by bare name, so a copy
// planted on LD_LIBRARY_PATH or in another directory of the loader's search
// is not run - the process may be running as root.
//
// Entry points of the library (extern "C"):
//   ZUtils::TrackProviderBase* newZyndoTelemetryProvider();               required
//   void deleteZyndoTelemetryProvider(ZUtils::TrackProviderBase** p);    required; nulls *p
//   const char* getZyndoTelemetryProviderCopyright();                    required, never called
//   void* newKXReporter();  void deleteKXReporter(void** reporter);      optional, never called
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/errors.h"
#include "foundation/plugin.h"
#include "foundation/telemetry/track_provider.h"

inline constexpr const char* kTelemetryLibraryName = "libprax_telemetry.so";

class TelemetryLibrary {
public:
    // A new provider from the library, loading it first when needed; null
    // when the library cannot be loaded, lacks a required entry point, or its
    // entry point makes none. A load failure is not retried while the
    // library stays open without its entry points.
    static ZUtils::TrackProviderBase* createProvider();
    // Hands `*provider` back to the library and nulls `*provider`. Nothing for
    // a null pointer or provider; when the library's delete entry point is
    // not known the provider is kept and `*provider` left as it was.
    static void releaseProvider(ZUtils::TrackProviderBase** provider);

    // The process-wide object, created on first use and destroyed at exit.
    static TelemetryLibrary& instance();

    // Loads the library and resolves its entry points; succeeds at once when
    // it is open already (also when it lacks the entry points). Errors:
    // -1 "Failed to load the telemetry library (could not resolve path)"
    // (context "load") when the directory of this code is unknown; -1
    // "Failed to load the Zyndo telemetry library" caused by the loader's
    // "dlopen failed: ..." when the file is missing or not loadable.
    [[nodiscard]] bool load(ErrorChain& err);

    // Whether a library handle is held / its required entry points resolved.
    bool isOpen() const { return handle_.load() != nullptr; }
    bool isUsable() const { return loaded_.load() != 0; }

    // Unloads the library, unless providers it made are still alive: their
    // code lives in it.
    ~TelemetryLibrary();

private:
    using CreateProvider = ZUtils::TrackProviderBase* (*)();
    using DeleteProvider = void (*)(ZUtils::TrackProviderBase**);
    using NoticeText = const char* (*)();
    using CreateReporter = void* (*)();
    using DeleteReporter = void (*)(void**);

    TelemetryLibrary() = default;

    std::atomic<CreateProvider> createProvider_{nullptr};
    std::atomic<DeleteProvider> deleteProvider_{nullptr};
    std::atomic<NoticeText> noticeText_{nullptr};
    std::atomic<CreateReporter> createReporter_{nullptr};
    std::atomic<DeleteReporter> deleteReporter_{nullptr};
    std::recursive_mutex mutex_;
    std::atomic<int32_t> loaded_{0};
    std::atomic<LibraryHandle> handle_{nullptr};
    // Providers made and not yet handed back.
    std::atomic<int32_t> liveProviders_{0};
};
