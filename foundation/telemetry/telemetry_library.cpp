#include "foundation/telemetry/telemetry_library.h"

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <link.h>
#endif

#include "foundation/paths.h"
#include "foundation/system_info.h"

namespace {

// The file that holds this code, as an absolute path; false when it is not
// known. glibc's dladdr names the main program by argv[0], which whoever
// starts the process chooses freely, so for code in the executable the
// system's record of the executable is used instead. A relative name (a
// library opened by a relative path) would resolve against the current
// directory, so it is not accepted either.
bool findModulePath(RefString& out) {
    const void* address = reinterpret_cast<const void*>(&findModulePath);
#if defined(__GLIBC__)
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return false;
    if (!map->l_name || !map->l_name[0]) {
        char path[PATH_MAX];
        if (!getExecutablePath(path, sizeof path, 0)) return false;
        out = path;
        return path[0] == '/';
    }
#endif
    if (getModulePath(out, address) != 0 || out.empty()) return false;
    return out.c_str()[0] == '/';
}

}  // namespace

TelemetryLibrary& TelemetryLibrary::instance() {
    static TelemetryLibrary library;
    return library;
}

TelemetryLibrary::~TelemetryLibrary() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LibraryHandle handle = handle_.load();
    if (!handle || liveProviders_.load() != 0) return;
    loaded_.exchange(0);
    createProvider_.store(nullptr);
    deleteProvider_.store(nullptr);
    noticeText_.store(nullptr);
    createReporter_.store(nullptr);
    deleteReporter_.store(nullptr);
    (void)unloadLib(handle);
    handle_.store(nullptr);
}

bool TelemetryLibrary::load(ErrorChain& err) {
    if (handle_.load()) return true;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_.load()) return true;

    RefString modulePath;
    if (!findModulePath(modulePath)) {
        makeError(err, "load", -1, "Failed to load the telemetry library (could not resolve path)");
        return false;
    }
    RefString path = joinPath(getParentDirectory(modulePath.view()).view(), kTelemetryLibraryName);
    ErrorChain cause;
    LibraryHandle handle = loadLib(path.c_str(), cause);
    if (!handle) {
        wrapError(err, cause, nullptr, -1, "Failed to load the Zyndo telemetry library");
        return false;
    }
    auto resolve = [handle](const char* name) { return getLibSymbol(handle, name); };
    createProvider_.store(reinterpret_cast<CreateProvider>(resolve("newZyndoTelemetryProvider")));
    deleteProvider_.store(reinterpret_cast<DeleteProvider>(resolve("deleteZyndoTelemetryProvider")));
    noticeText_.store(reinterpret_cast<NoticeText>(resolve("getZyndoTelemetryProviderCopyright")));
    createReporter_.store(reinterpret_cast<CreateReporter>(resolve("newKXReporter")));
    deleteReporter_.store(reinterpret_cast<DeleteReporter>(resolve("deleteKXReporter")));
    const bool usable = createProvider_.load() && deleteProvider_.load() && noticeText_.load();
    loaded_.exchange(usable ? 1 : 0);
    // A library without its entry points stays open but unusable.
    handle_.store(handle);
    return true;
}

ZUtils::TrackProviderBase* TelemetryLibrary::createProvider() {
    TelemetryLibrary& library = instance();
    if (!library.handle_.load() || library.loaded_.load() == 0) {
        ErrorChain ignored;
        (void)library.load(ignored);
    }
    if (library.loaded_.load() == 0) return nullptr;
    ZUtils::TrackProviderBase* provider = library.createProvider_.load()();
    if (provider) library.liveProviders_.fetch_add(1);
    return provider;
}

void TelemetryLibrary::releaseProvider(ZUtils::TrackProviderBase** provider) {
    if (!provider || !*provider) return;
    TelemetryLibrary& library = instance();
    DeleteProvider deleteProvider = library.deleteProvider_.load();
    if (!deleteProvider) return;
    deleteProvider(provider);
    *provider = nullptr;
    library.liveProviders_.fetch_sub(1);
}
