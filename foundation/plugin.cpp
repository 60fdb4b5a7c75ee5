/*
 * Keeps a plug-in's interfaces in a singly linked list searched by id, and wraps dlopen, dlclose
 * and dlsym. The list owns its nodes but not the interfaces. It takes no lock, so threads sharing
 * a plug-in must serialise their calls.
 */
#include "foundation/plugin.h"

#include <dlfcn.h>

void PluginInterface::release() {
    if (PluginBase* plugin = getPlugin()) plugin->releaseInterface(this);
}

PluginBase::~PluginBase() {
    // The list runs newest first; owned interfaces are released oldest first,
    // so reverse it before walking.
    Node* reversed = nullptr;
    while (head_) {
        Node* next = head_->next;
        head_->next = reversed;
        reversed = head_;
        head_ = next;
    }
    while (reversed) {
        Node* next = reversed->next;
        // The derived part is already gone here, so a release that comes back to this object runs
        // PluginBase::releaseInterface, not an override. An interface added twice as owned is
        // released twice.
        if (reversed->owned & 1) reversed->interface->release();
        delete reversed;
        reversed = next;
    }
}

PluginInterface* PluginBase::getInterface(int32_t id) {
    for (Node* node = head_; node; node = node->next) {
        if (node->interface->getID() == id) return node->interface;
    }
    return nullptr;
}

void PluginBase::releaseInterface(PluginInterface*) {}

bool PluginBase::addInterface(PluginInterface* interface, int32_t owned) {
    head_ = new Node{interface, owned, head_};
    return true;
}

bool PluginBase::removeInterface(PluginInterface* interface) {
    // `link` addresses the pointer that leads to the node, so unlinking the head needs no special
    // case.
    for (Node** link = &head_; *link; link = &(*link)->next) {
        if ((*link)->interface == interface) {
            Node* node = *link;
            *link = node->next;
            delete node;
            return true;
        }
    }
    return false;
}

LibraryHandle loadLibEx(const char* path, uint32_t flags, ErrorChain& err) {
    int mode = RTLD_LAZY | RTLD_LOCAL;
    if (flags & kLoadLibNoDelete) mode |= RTLD_NODELETE;
    dlerror();  // forget a message left by an earlier call
    LibraryHandle handle = dlopen(path, mode);
    if (!handle) {
        const char* reason = dlerror();
        makeError(err, "loadLibEx", -1, "dlopen failed: %s", reason ? reason : "<unknown>");
    }
    return handle;
}

LibraryHandle loadLib(const char* path, ErrorChain& err) { return loadLibEx(path, 0, err); }

bool unloadLib(LibraryHandle handle) { return handle && dlclose(handle) == 0; }

void* getLibSymbol(LibraryHandle handle, const char* name) {
    // dlsym would take a null handle as RTLD_DEFAULT on glibc and search the whole process.
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}
