/*
 * Turns a list of rules into a binary block and writes it into a copy of an executable, over an
 * area reserved there. The block is a four-byte tag, a rule count and, for each rule, two counts
 * followed by its texts. The area is found by its placeholder text and confirmed by the end mark
 * right behind it.
 */
#include "ico_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr char kAreaText[] = "_INSTALL_STATIC_CMD_OVERRIDE_";
constexpr char kEndMark[] = "_INSTALL_CMD_OVERRIDE_BUFFER_END_";

}  // namespace

// Low byte first, whatever the host's byte order: 258 becomes 02 01 00 00. The unsigned copy keeps
// the shifts well defined for negative values.
void appendInt32(std::vector<uint8_t>& block, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

// The NUL is the only separator, so a text must not contain one itself.
void appendText(std::vector<uint8_t>& block, const std::string& text) {
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
}

// One rule with condition "a" and implication "b" takes 4 + 4 + 8 + 2 + 2 = 20 bytes.
std::vector<uint8_t> buildIcoBlock(const std::vector<IcoRule>& rules) {
    std::vector<uint8_t> block = {'I', 'C', 'O', '1'};
    appendInt32(block, static_cast<int32_t>(rules.size()));
    for (const IcoRule& rule : rules) {
        appendInt32(block, static_cast<int32_t>(rule.conditions.size()));
        appendInt32(block, static_cast<int32_t>(rule.implications.size()));
        for (const std::string& text : rule.conditions) appendText(block, text);
        for (const std::string& text : rule.implications) appendText(block, text);
    }
    return block;
}

// The result is exactly kIcoAreaSize long, which the copy into the executable relies on.
std::vector<uint8_t> padToArea(std::vector<uint8_t> block) {
    block.resize(kIcoAreaSize, 0);
    return block;
}

bool writePatchedExecutable(const std::string& source, const std::string& destination,
                            const std::vector<uint8_t>& block, std::string& error) {
    // Opened at the end, so that tellg gives the file size.
    std::ifstream in(source, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot read " + source;
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
        error = "cannot read " + source;
        return false;
    }
    const std::string_view needle(kAreaText, sizeof kAreaText);  // with its NUL
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const std::string_view haystack(begin, bytes.size());
    const size_t first = haystack.find(needle);
    // Two matches would leave the target ambiguous. Patching overwrites the placeholder, so an
    // already patched file fails here too.
    if (first == std::string_view::npos || haystack.find(needle, first + 1) != std::string_view::npos) {
        error = "the override area is not in " + source + " exactly once";
        return false;
    }
    // The length test comes first and keeps memcmp inside the buffer.
    if (first + kIcoAreaSize + sizeof kEndMark > bytes.size() ||
        std::memcmp(bytes.data() + first + kIcoAreaSize, kEndMark, sizeof kEndMark) != 0) {
        error = "the end mark does not follow the override area in " + source;
        return false;
    }
    const std::vector<uint8_t> area = padToArea(block);
    std::copy(area.begin(), area.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first));
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, so that a failed final flush is noticed as well as a failed open.
    if (!out) {
        error = "cannot write " + destination;
        return false;
    }
    ::chmod(destination.c_str(), 0755);
    return true;
}
