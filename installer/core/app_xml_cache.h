// AppXMLCache: the per-process cache of installed applications' saved
// installation descriptions, by application name (exact, case-sensitive).
// The Installer holds it through a SharedHandle (appXmlCache), created by the
// first lookup and shared with the sub-installers of integrated uninstalls;
// the last holder destroys it, and with it every cached document.
#pragma once

#include "foundation/errors.h"
#include "foundation/hash_map.h"
#include "foundation/refstring.h"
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

// ---------------------------------------------------------------------------
// Values read from installed applications' saved descriptions (the default
// value types "install_xml_data" and "compare_version", and the
// "ChangedDefault" rule of "value"). Each application's action log is found
// through the registry of installations (Installer::getApplicationLogFile);
// its first line names the saved description, which is parsed once and kept
// in the installer's cache for the rest of the process. Nothing here logs:
// failures are error records that the caller turns into warnings.

class Installer;

// The cached or newly parsed saved description of `name`, or null without an
// error when the application has no action log. Errors (context
// "getAppXMLHelper"): "Failed opening %s for reading: %s" (code errno),
// "Could not read the installation log file" (-1), "The first line of %s is
// longer than 1559 characters" (-1; a cut path would name another file),
// "Failed parsing installation XML file" over the parser's error (its code).
// A failed parse leaves nothing in the cache.
void getAppXMLHelper(ErrorChain& err, Installer& installer, const char* name, PXML*& document);

// The text of the element at `path` (from the root) of the saved description
// of `name`; `out` is null when the element has no text. Errors (context
// "getAppXMLData", code -1): "Could not extract the XML file content for
// app: %s" (over the helper's error when there is one), "Could not find the
// requested data in the installation XML file (%s)".
void getAppXMLData(ErrorChain& err, Installer& installer, const char* name, const char* path, RefString& out);

// The element text of the "DefValues" child whose "Name" is `variable` in the
// saved description of the installed version of this product (null when no
// child names it). Errors (context "getOldDefaultFromXml", code -1).
void getOldDefaultFromXml(ErrorChain& err, Installer& installer, const char* variable, RefString& out);

// "1" when the installed version of `name` (Major.Minor.Minest.Nightly of its
// saved description) is lower than `version` ("a[.b[.c[.d]]]"), else "0";
// "1" also when the installed description lacks MajorVersion or
// MinorVersion. Errors (context "compareAppVersion", code -1) for an empty
// argument, more than four numbers, or a number that is not a whole int32.
void compareAppVersion(ErrorChain& err, Installer& installer, const char* name, const char* version,
                       RefString& out);
