// AppXMLCache: the per-process cache of installed applications' saved
// installation descriptions, by application name (exact, case-sensitive).
// The Installer holds it through a SharedHandle (appXmlCache), created by the
// first lookup and shared with the sub-installers of integrated uninstalls;
// the last holder destroys it, and with it every cached document.
#pragma once

#include "foundation/hash_map.h"
#include "foundation/xml.h"

struct AppXMLCache {
    AppXMLCache() = default;
    AppXMLCache(const AppXMLCache&) = delete;
    AppXMLCache& operator=(const AppXMLCache&) = delete;
    ~AppXMLCache() {
        for (auto& entry : documents) delete entry.value();
    }

    // Name -> parsed document, owned by the cache.
    StringHashMap<PXML*> documents;
};
