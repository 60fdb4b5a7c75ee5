// Values from installed applications' saved installation descriptions.
#include "installer/core/app_xml_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/containers.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/core/installer.h"

namespace {

// Blanks, tabs and the line-end characters a text editor may leave.
void trimTrailingBlanks(char* text) {
    // A text of nothing but blanks becomes empty. The length test keeps the loop from stepping
    // before the first character.
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\n\v\f\r", text[length - 1]) != nullptr) text[--length] = '\0';
}

}  // namespace

// The document handed out belongs to the cache, so the caller must not delete it. An application
// without a log gives a null document and no error, so callers have to test both. Failures are not
// remembered: the next call for the same name tries again.
void getAppXMLHelper(ErrorChain& err, Installer& installer, const char* name, PXML*& document) {
    document = nullptr;
    if (!installer.appXmlCache) installer.appXmlCache = SharedHandle<AppXMLCache>::make();
    AppXMLCache& cache = *installer.appXmlCache;
    const char* key = name != nullptr ? name : "";
    if (PXML** cached = cache.documents.get(key); cached != nullptr && *cached != nullptr) {
        document = *cached;
        return;
    }

    char logPath[kInstallerPathSize] = {};
    // `err` is not touched here or on success, so a caller should pass in a fresh chain, as the
    // functions below do.
    if (installer.getApplicationLogFile(name, logPath, sizeof logPath) == 0 || logPath[0] == '\0') return;

    FILE* log = std::fopen(logPath, "r");
    if (log == nullptr) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        RefString reason = errnoToString(error);
        makeError(err, "getAppXMLHelper", error, "Failed opening %s for reading: %s", logPath,
                  reason.empty() ? "<Unknown>" : reason.c_str());
        return;
    }
    // One byte more than a kept path, so that an over-long line is noticed.
    char firstLine[kInstallerPathSize + 1] = {};
    const bool read = std::fgets(firstLine, sizeof firstLine, log) != nullptr;
    std::fclose(log);
    if (!read) {
        makeError(err, "getAppXMLHelper", -1, "Could not read the installation log file");
        return;
    }
    trimTrailingBlanks(firstLine);
    // fgets stores one character less than the array holds. If kInstallerPathSize were 10, the
    // array would have 11 bytes: a path of 9 characters plus its line feed is trimmed to 9 and
    // passes, while one of 10 characters stays at 10 and is refused.
    if (std::strlen(firstLine) > static_cast<size_t>(kInstallerPathSize - 1)) {
        // A cut path would name another file, read as this application's
        // description.
        makeError(err, "getAppXMLHelper", -1, "The first line of %s is longer than %d characters", logPath,
                  kInstallerPathSize - 1);
        return;
    }

    auto parsed = std::make_unique<PXML>();
    ErrorChain parseError;
    if (!parsed->ParseFileStrict(firstLine, 127, parseError)) {
        const int32_t code = getErrorCode(parseError);
        wrapError(err, parseError, "getAppXMLHelper", code, "Failed parsing installation XML file");
        return;
    }
    // The entry is made only after a successful parse, so a failed one adds nothing to the cache.
    // A filled slot would have been returned at the top, so the pointer deleted here is null,
    // which is harmless.
    PXML*& slot = cache.documents[key];
    delete slot;
    slot = parsed.release();
    document = slot;
}

// `out` is emptied first, so no old text survives an error. An element that exists but has no text
// is no error either: only `err` tells it from a missing one.
void getAppXMLData(ErrorChain& err, Installer& installer, const char* name, const char* path, RefString& out) {
    out = RefString();
    PXML* document = nullptr;
    ErrorChain helperError;
    getAppXMLHelper(helperError, installer, name, document);
    if (helperError || document == nullptr) {
        if (helperError) {
            wrapError(err, helperError, "getAppXMLData", -1, "Could not extract the XML file content for app: %s",
                      name != nullptr ? name : "");
        } else {
            makeError(err, "getAppXMLData", -1, "Could not extract the XML file content for app: %s",
                      name != nullptr ? name : "");
        }
        return;
    }
    const int32_t element = document->FindPath(path != nullptr ? path : "");
    // The negative result of FindPath is passed on as the error code, while failures to get the
    // document are reported as -1.
    if (element < 0) {
        makeError(err, "getAppXMLData", element, "Could not find the requested data in the installation XML file (%s)",
                  path != nullptr ? path : "");
        return;
    }
    if (const char* text = document->GetText(element); text != nullptr) out = RefString(text);
}

// A variable the saved description does not list is no error: `out` is simply left empty. Callers
// must not take a clean `err` as proof that a value was found.
void getOldDefaultFromXml(ErrorChain& err, Installer& installer, const char* variable, RefString& out) {
    out = RefString();
    if (variable == nullptr || variable[0] == '\0') {
        makeError(err, "getOldDefaultFromXml", -1, "Error: empty app name or variable name");
        return;
    }
    char product[1024] = {};
    if (installer.getProductName(product, sizeof product) != 0 || product[0] == '\0') {
        makeError(err, "getOldDefaultFromXml", -1, "Failed to get the current installation application name");
        return;
    }
    PXML* document = nullptr;
    ErrorChain helperError;
    getAppXMLHelper(helperError, installer, product, document);
    if (helperError || document == nullptr) {
        if (helperError) {
            wrapError(err, helperError, "getOldDefaultFromXml", -1,
                      "Could not extract the XML file content for app: %s", product);
        } else {
            makeError(err, "getOldDefaultFromXml", -1, "Could not extract the XML file content for app: %s", product);
        }
        return;
    }
    const int32_t defValues = document->FindNextTag("DefValues");
    if (defValues < 0) {
        makeError(err, "getOldDefaultFromXml", -1, "Could not find \"DefValues\" tag in \"%s\" app XML", product);
        return;
    }
    std::vector<int32_t> children;
    document->GetChildren(defValues, children);
    for (int32_t child : children) {
        const char* childName = document->GetAttribute(child, "Name");
        // Names are compared with regard to case, and the first match ends the search even when it
        // has no text.
        if (childName != nullptr && std::strcmp(childName, variable) == 0) {
            if (const char* text = document->GetText(child); text != nullptr) out = RefString(text);
            return;
        }
    }
}

// Answers "1" when the installed version is older than `version` and "0" when it is equal or
// newer. For example, installed 2.3 without further fields against "2.3.1" compares 2,3,0,0 with
// 2,3,1,0 and gives "1"; against "2.3" it gives "0". With a missing name or version `out` is not
// touched.
void compareAppVersion(ErrorChain& err, Installer& installer, const char* name, const char* version,
                       RefString& out) {
    if (name == nullptr || name[0] == '\0' || version == nullptr || version[0] == '\0') {
        makeError(err, "compareAppVersion", -1, "Failed to compare app versions");
        return;
    }
    out = RefString("0");

    // Ordered from most to least significant; the index here is also the index in `installed` and
    // `wanted`.
    static constexpr const char* kFields[4] = {
        "ZyndoGroupInstallation/ProductDesc/MajorVersion",
        "ZyndoGroupInstallation/ProductDesc/MinorVersion",
        "ZyndoGroupInstallation/ProductDesc/MinestVersion",
        "ZyndoGroupInstallation/ProductDesc/NightlyBuildVersion",
    };
    int32_t installed[4] = {};
    for (int32_t i = 0; i < 4; ++i) {
        RefString text;
        ErrorChain ignored;
        // The error is dropped on purpose: an application that is not installed, or whose
        // description cannot be read, gives empty text and so ends as older in the branch below.
        getAppXMLData(ignored, installer, name, kFields[i], text);
        if (text.empty()) {
            if (i < 2) {
                // Without a major and minor version the installed one counts
                // as older than anything.
                out = RefString("1");
                return;
            }
            // A missing third or fourth field keeps its 0.
            continue;
        }
        if (!parseInt32(installed[i], text.c_str())) {
            // `out` already holds "0" at this point, so a caller has to look at `err` before using
            // the answer.
            makeError(err, "compareAppVersion", -1, "Error parsing installed version \"%s\" for app \"%s\"", kFields[i],
                      name);
            return;
        }
    }

    DynArray<RefString> parts{10};
    const int32_t count = splitString(version, '.', parts, 0);
    if (count >= 5) {
        makeError(err, "compareAppVersion", -1,
                  "Failed to compare app versions \"%s\" for \"%s\". Too many version numbers.", version, name);
        return;
    }
    int32_t wanted[4] = {};
    for (int32_t i = 0; i < count; ++i) {
        if (!parseInt32(wanted[i], parts[i].c_str())) {
            makeError(err, "compareAppVersion", -1, "Error parsing xml version number \"%s\" for app \"%s\"",
                      parts[i].c_str(), name);
            return;
        }
    }
    // The first difference decides and later fields no longer matter. The fields are compared as
    // numbers, so 10 is newer than 9. If all four are equal, the "0" set at the start stands.
    for (int32_t i = 0; i < 4; ++i) {
        if (installed[i] != wanted[i]) {
            out = RefString(installed[i] < wanted[i] ? "1" : "0");
            return;
        }
    }
}
