// XML property-list reader behind getPlistInfoValue.
#include "installer/core/property_list.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/install_fs.h"
#include "foundation/xml.h"

namespace {

// Property lists are small; anything larger is not one worth reading.
constexpr int64_t kMaximumPlistSize = 64 * 1024 * 1024;

// Blanks out "<!DOCTYPE ...>" (the XML reader knows no document types).
void blankDocumentType(std::string& text) {
    const size_t start = text.find("<!DOCTYPE");
    // Text without a document type, or with one that is never closed, is left unchanged.
    if (start == std::string::npos) return;
    const size_t end = text.find('>', start);
    if (end == std::string::npos) return;
    // Overwriting with spaces keeps the length, so the rest of the text stays at its old
    // positions.
    for (size_t i = start; i <= end; ++i) text[i] = ' ';
}

}  // namespace

void getPlistInfoValue(ErrorChain& err, const char* path, const char* key, RefString& out) {
    // Cleared first, so each error return leaves the caller with a null value rather than an old
    // one.
    out = RefString();
    if (path == nullptr || path[0] == '\0' || key == nullptr || key[0] == '\0') {
        makeError(err, "getPlistInfoValue", -1, "Invalid path or key");
        return;
    }
    ErrorChain readError;
    int64_t size = 0;
    std::unique_ptr<uint8_t[]> buffer;
    // Opened only to tell a file that cannot be opened from one that cannot be read; both give -2
    // but with different messages.
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) {
        makeError(err, "getPlistInfoValue", -2, "Cannot open the file");
        return;
    }
    std::fclose(probe);
    readFileBuf(readError, path, size, buffer);
    // The limit is applied after reading; a file of exactly 67108864 bytes still passes.
    if (readError || size > kMaximumPlistSize) {
        makeError(err, "getPlistInfoValue", -2, "Cannot read the file");
        return;
    }
    std::string text(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(size));
    // Checked before parsing so that a binary list gets its own message. A text shorter than six
    // bytes simply compares unequal.
    if (text.compare(0, 6, "bplist") == 0) {
        makeError(err, "getPlistInfoValue", -2, "Cannot read the file: binary property lists are not supported");
        return;
    }
    // Has to come before ParseBuffer, which does not know document types.
    blankDocumentType(text);
    PXML document;
    ErrorChain parseError;
    if (!document.ParseBuffer(text, -1, kXmlStrictAll, parseError)) {
        wrapError(err, parseError, "getPlistInfoValue", -2, "Cannot read the file");
        return;
    }
    const int32_t plist = document.FindNextChild(-1, "plist");
    if (plist < 0) {
        makeError(err, "getPlistInfoValue", -2, "Cannot read the file");
        return;
    }
    std::vector<int32_t> roots;
    document.GetChildren(plist, roots);
    if (roots.size() != 1 || std::strcmp(document.GetName(roots[0]), "dict") != 0) {
        makeError(err, "getPlistInfoValue", -2, "Unexpected root object of the property list");
        return;
    }
    std::vector<int32_t> entries;
    document.GetChildren(roots[0], entries);
    // Stopping one short guarantees that entries[i + 1] exists, so a last key without a value is
    // ignored. Value elements are passed over by the name test.
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        if (std::strcmp(document.GetName(entries[i]), "key") != 0) continue;
        const char* name = document.GetText(entries[i]);
        if (name == nullptr || std::strcmp(name, key) != 0) continue;

        const int32_t value = entries[i + 1];
        const char* type = document.GetName(value);
        const char* valueText = document.GetText(value);
        if (std::strcmp(type, "string") == 0) {
            out = RefString(valueText != nullptr ? valueText : "");
        } else if (std::strcmp(type, "integer") == 0) {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
            // would look like a failure.
            errno = 0;
            const long long number = valueText != nullptr ? std::strtoll(valueText, &end, 10) : 0;
            // Rejects text without digits, trailing characters and overflow: "12a" fails, while
            // "+007" passes and is written back as "7".
            if (valueText == nullptr || end == valueText || *end != '\0' || errno == ERANGE) {
                makeError(err, "getPlistInfoValue", -3, "Failed to extract an integer value");
                return;
            }
            char decimal[32];
            std::snprintf(decimal, sizeof decimal, "%lld", number);
            out = RefString(decimal);
        } else if (std::strcmp(type, "real") == 0) {
            // A floating-point number gives no text.
        } else if (std::strcmp(type, "true") == 0 || std::strcmp(type, "false") == 0) {
            out = RefString(type[0] == 't' ? "1" : "0");
        } else {
            makeError(err, "getPlistInfoValue", -3, "Unsupported property value type");
        }
        // The first matching key decides, even when its value gave no text or an error.
        return;
    }
}
