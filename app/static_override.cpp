/*
 * Holds the writable rule area and turns it into extra command-line options.
 * readStaticOverrideArea copies the area out, readOverrides walks such a copy with an AreaCursor
 * and fills StaticOverride records through readParamList, and collectImplications matches those
 * records against the parsed command line. Parsing stops at the first error, but records finished
 * before it stay in the caller's vector.
 */
#include "app/static_override.h"

#include <strings.h>

#include <cstring>

namespace {

// One object, so that the end mark directly follows the area in the data.
struct StaticOverrideStorage {
    // Both members are char arrays, so no padding can come between them. endMark's 34 bytes are
    // the 33 characters of the mark plus its NUL.
    char area[kStaticOverrideAreaSize];
    char endMark[34];
};

// The attribute keeps the object in the binary even if the compiler finds no use for it. The
// initialiser fills the rest of area with zeros.
__attribute__((used)) StaticOverrideStorage gStaticOverride = {"_INSTALL_STATIC_CMD_OVERRIDE_",
                                                                  "_INSTALL_CMD_OVERRIDE_BUFFER_END_"};

int32_t readInt32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // shift into an int's sign bit. Bytes 02 01 00 00 give 2 + 256 = 258 on a host of either byte
    // order.
    const uint32_t value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(value);
}

// A bounded reader over the area.
class AreaCursor {
public:
    AreaCursor(const char* data, int32_t size) : data_(data), size_(size) {}
    int32_t left() const { return size_ - position_; }
    const char* here() const { return data_ + position_; }
    // Does not check n: callers pass 4 after a length check, or the byte count that readParamList
    // reported.
    void skip(int32_t n) { position_ += n; }
    // False when fewer than 4 bytes are left (nothing is consumed then).
    bool readInt32(int32_t& value) {
        if (left() < 4) return false;
        // The :: is needed: inside the class the plain name finds this member instead of the free
        // function.
        value = ::readInt32(reinterpret_cast<const unsigned char*>(here()));
        position_ += 4;
        return true;
    }

private:
    const char* data_;
    int32_t size_;
    int32_t position_ = 0;
};

}  // namespace

void readStaticOverrideArea(char out[kStaticOverrideAreaSize]) {
    const volatile char* source = gStaticOverride.area;
    for (int32_t i = 0; i < kStaticOverrideAreaSize; ++i) out[i] = source[i];
}

bool isStaticOverrideActive() {
    const volatile char* source = gStaticOverride.area;
    return source[0] == 'I' && source[1] == 'C' && source[2] == 'O' && source[3] == '1';
}

ErrorChain readParamList(std::vector<CommandLineParam>& params, const char* text, int32_t available,
                         int32_t count, int32_t& consumed) {
    ErrorChain err;
    int32_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t left = available - offset;
        const char* start = text + offset;
        const void* nul = left > 0 ? std::memchr(start, '\0', static_cast<size_t>(left)) : nullptr;
        // Also taken when no byte is left: with left at 0 the message says 1 expected, 0 got.
        if (nul == nullptr) {
            makeError(err, "ReadBuffer", -1, "Expected %i bytes, got %i", left + 1, left);
            return err;
        }
        const int32_t length = static_cast<int32_t>(static_cast<const char*>(nul) - start);
        if (length == 0) {
            makeError(err, "readParamList", -1, "Empty param info read");
            return err;
        }
        const char* equals = static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(length)));
        CommandLineParam param;
        // For "lang=de" length is 7 and the '=' sits at 4, giving the name "lang" and 7 - 4 - 1 =
        // 2 value characters; offset then moves on by 8.
        if (equals != nullptr) {
            param.setName(start, static_cast<int32_t>(equals - start));
            param.setValue(equals + 1, static_cast<int32_t>(start + length - equals - 1));
        } else {
            param.setName(start, length);
            param.setValue("", 0);
        }
        params.push_back(std::move(param));
        offset += length + 1;
        consumed += length + 1;
    }
    return err;
}

ErrorChain readOverrides(std::vector<StaticOverride>& overrides, const char* area, int32_t size) {
    ErrorChain err;
    if (area == nullptr || size <= 0) {
        makeError(err, "readOverrides", -1, "Empty override buffer!");
        return err;
    }
    AreaCursor cursor(area, size);
    if (cursor.left() < 4) {
        makeError(err, "ReadBuffer", -1, "Expected %i bytes, got %i", 4, cursor.left());
        return err;
    }
    if (std::memcmp(cursor.here(), "ICO1", 4) != 0) {
        char magic[5] = {};
        std::memcpy(magic, cursor.here(), 4);
        makeError(err, "readOverrides", -2, "Binary header mismatch (expected: %s, read: %s)", "ICO1", magic);
        return err;
    }
    cursor.skip(4);
    int32_t count = 0;
    // A short area leaves count at 0, which the range check below refuses.
    cursor.readInt32(count);
    if (count < 1 || count > kStaticOverrideMaxCount) {
        makeError(err, "readOverrides", -3, "Invalid number of overrides read: %d", count);
        return err;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t conditions = 0;
        int32_t implications = 0;
        // Both start at 0, so if either number cannot be read, implications stays 0 and fails the
        // minimum of 1.
        if (cursor.readInt32(conditions)) cursor.readInt32(implications);
        if (conditions < 0 || conditions > kStaticOverrideMaxCount || implications < 1 ||
            implications > kStaticOverrideMaxCount) {
            makeError(err, "readOverrides", -4,
                      "Invalid number of conditions or implications read: conds: %d, imp: %d", conditions,
                      implications);
            return err;
        }
        StaticOverride entry;
        int32_t consumed = 0;
        err = readParamList(entry.conditions, cursor.here(), cursor.left(), conditions, consumed);
        if (err) return err;
        cursor.skip(consumed);
        // readParamList adds to consumed rather than setting it; without this reset the
        // conditions' bytes would be skipped twice.
        consumed = 0;
        err = readParamList(entry.implications, cursor.here(), cursor.left(), implications, consumed);
        if (err) return err;
        cursor.skip(consumed);
        overrides.push_back(std::move(entry));
    }
    return err;
}

void collectImplications(const std::vector<StaticOverride>& overrides, std::vector<CommandLineParam>& implications,
                         const CommandLine& commandLine) {
    for (const StaticOverride& entry : overrides) {
        bool applies = entry.conditions.empty();
        for (const CommandLineParam& condition : entry.conditions) {
            if (applies) break;
            const int32_t last = commandLine.findLast(condition.getName().view());
            if (last < 0) continue;
            // A condition written "name=" parses to the same empty value as a bare name, so it too
            // asks only for presence.
            if (condition.getValue().empty()) {
                applies = true;
                continue;
            }
            const CommandLineParam* given = commandLine.at(last);
            const RefString& value = given->getValue();
            applies = !value.empty() && ::strcasecmp(value.c_str(), condition.getValue().c_str()) == 0;
        }
        if (!applies) continue;
        for (const CommandLineParam& implication : entry.implications) {
            CommandLineParam copy;
            copy.assign(implication);
            implications.push_back(std::move(copy));
        }
    }
}
