// Plug-in objects and the dynamic loader.
//
// A PluginBase offers a list of interfaces (PluginInterface), each known by a
// numeric id; a client asks the object for the interface it needs by that id
// and hands it back with PluginInterface::release. The thread manager and the
// usage-tracking service and its providers derive from PluginBase. The loader
// wrappers (loadLib, loadLibEx, unloadLib, getLibSymbol) are what the
// telemetry plug-in loader uses to open a plug-in library and find its entry
// points.
#pragma once

#include <cstdint>

#include "foundation/errors.h"

class PluginBase;

// One interface of a plug-in. Interface-specific operations follow in the
// derived interfaces.
class PluginInterface {
public:
    virtual ~PluginInterface() = default;
    // The interface's numeric id, the key PluginBase::getInterface looks for.
    virtual int32_t getID() const = 0;
    // The plug-in object that offers this interface.
    virtual PluginBase* getPlugin() const = 0;
    // A constant name, for diagnostics.
    virtual const char* getName() const = 0;
    // Hands the interface back to its plug-in (getPlugin()->releaseInterface).
    virtual void release();
};

class PluginBase {
public:
    PluginBase() = default;
    PluginBase(const PluginBase&) = delete;
    PluginBase& operator=(const PluginBase&) = delete;
    // Releases every interface added as owned, oldest first; interfaces that
    // were not added as owned are left alone.
    virtual ~PluginBase();

    // The interface with this id that was added last; null when none has it.
    // A derived plug-in may answer its interfaces some other way.
    virtual PluginInterface* getInterface(int32_t id);
    // Called by PluginInterface::release. Does nothing here; a derived
    // plug-in may count or free the interfaces it handed out.
    virtual void releaseInterface(PluginInterface* interface);
    // Puts the interface at the head of the list (the newest is found first).
    // With `owned` bit 0 set the interface is released when the plug-in is
    // destroyed. The same interface may be added twice. Always true.
    virtual bool addInterface(PluginInterface* interface, int32_t owned);
    // Unlinks the newest entry holding this interface, without releasing it
    // (also when it was added as owned). False when no entry holds it.
    virtual bool removeInterface(PluginInterface* interface);

private:
    struct Node {
        PluginInterface* interface;
        int32_t owned;
        Node* next;
    };
    Node* head_ = nullptr;  // newest first
};

// An opaque handle of the system's dynamic loader; null means none.
using LibraryHandle = void*;

// loadLibEx flag: the library stays loaded after unloadLib (RTLD_NODELETE).
constexpr uint32_t kLoadLibNoDelete = 0x10000;

// Opens the library at `path` lazily and with local symbols (dlopen with
// RTLD_LAZY | RTLD_LOCAL, plus RTLD_NODELETE for kLoadLibNoDelete; other flag
// bits are ignored). Answers the handle; on failure null, and `err` is
// replaced by "dlopen failed: <loader's text>" (context "loadLibEx", code -1).
// On success `err` is left as it was, so an earlier error survives.
[[nodiscard]] LibraryHandle loadLibEx(const char* path, uint32_t flags, ErrorChain& err);
// loadLibEx with flags 0.
[[nodiscard]] LibraryHandle loadLib(const char* path, ErrorChain& err);
// Closes a handle from loadLib/loadLibEx; true when dlclose succeeded.
bool unloadLib(LibraryHandle handle);
// The address of symbol `name` in the library; null when it is missing.
[[nodiscard]] void* getLibSymbol(LibraryHandle handle, const char* name);
