/*
 * Turns the process arguments into an ordered list of named parameters and searches it from either
 * end. Parsing keeps one parameter open until a value arrives, so a value can stand in the same
 * argument or in a later one. The searches return positions that can be passed back in to
 * continue, which is how repeated options are visited. Names keep the spelling they were given;
 * case is ignored at comparison.
 */
#include "foundation/command_line.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "foundation/console.h"

namespace {

// Folds just A-Z by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the locale
// and bytes of UTF-8 sequences must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CommandLineParam

bool CommandLineParam::isNamed(std::string_view name) const { return equalsIgnoringCase(name_.view(), name); }

// A null buffer or a size of 0 still answers 1 for a matching name, which makes the call usable as
// a presence test. With size 4 the value "abcdef" arrives as "abc".
int32_t CommandLineParam::getValue(std::string_view name, char* buffer, int32_t size) const {
    if (!isNamed(name)) return 0;
    if (size > 0 && buffer) {
        std::string_view value = value_.view();
        size_t count = std::min(value.size(), static_cast<size_t>(size - 1));
        if (count > 0) std::memcpy(buffer, value.data(), count);
        buffer[count] = '\0';
    }
    return 1;
}

// The sign is taken off by hand because from_chars does not accept '+'. `value` is written on
// success alone, so a caller's default survives a bad text.
int32_t CommandLineParam::getIntValue(int32_t& value, PConsole* reporter) const {
    std::string_view text = value_.view();
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // The first character must be a digit because from_chars takes a minus itself: "--5" would
    // otherwise pass as a number. The end test rejects "12a".
    bool whole = !digits.empty() && digits[0] >= '0' && digits[0] <= '9' && ec == std::errc() &&
                 end == digits.data() + digits.size();
    // In 64 bits "-2147483648" can be held as 2147483648 before it is negated; the range is
    // checked afterwards.
    int64_t result = negative ? -magnitude : magnitude;
    if (!whole || result < INT32_MIN || result > INT32_MAX) {
        if (reporter) {
            reporter->Print("Integer value expected for parameter '%s', but got '%s'", name_.c_str(),
                            value_.c_str());
        }
        return 0;
    }
    value = static_cast<int32_t>(result);
    return 1;
}

void CommandLineParam::setName(const char* text, int32_t length) { name_ = RefString::fromText(text, length); }

void CommandLineParam::setValue(const char* text, int32_t length) { value_ = RefString::fromText(text, length); }

void CommandLineParam::assign(const CommandLineParam& other) {
    name_ = RefString(other.name_.isNull() ? nullptr : other.name_.c_str());
    value_ = RefString(other.value_.isNull() ? nullptr : other.value_.c_str());
}

// ---------------------------------------------------------------------------
// CommandLine

int32_t CommandLine::parse(std::span<const RefString> arguments) {
    // Points at the heap object, not into the vector, so it stays valid when the list grows.
    CommandLineParam* open = nullptr;
    for (const RefString& argument : arguments) {
        std::string_view text = argument.view();
        if (text.empty()) continue;
        std::string_view candidate;
        if (text[0] == '-') {
            // At most two dashes go: "---x" is named "-x", and a lone "-" gets an empty name.
            text.remove_prefix(text.size() >= 2 && text[1] == '-' ? 2 : 1);
            size_t equals = text.find('=');
            auto param = std::make_unique<CommandLineParam>();
            std::string_view name = text.substr(0, equals);
            param->setName(name.data(), static_cast<int32_t>(name.size()));
            param->setValue("", 0);
            open = param.get();
            params_.push_back(std::move(param));
            if (equals == std::string_view::npos) continue;
            candidate = text.substr(equals + 1);
        } else {
            // A parameter closes once it has a value, so "--dir /a /b" fails at "/b".
            if (!open) return -1;
            candidate = text;
            // Accepts a value split off before its equals sign, as in "--dir =/a".
            if (candidate[0] == '=') candidate.remove_prefix(1);
        }
        // An empty value leaves the parameter open for the next argument.
        if (candidate.empty()) {
            open->setValue("", 0);
            continue;
        }
        // The size test keeps a lone quote as it is. A quoted empty value ("") becomes empty here,
        // after the test above, and therefore closes the parameter.
        if (candidate.size() >= 2 && candidate.front() == '"' && candidate.back() == '"') {
            candidate = candidate.substr(1, candidate.size() - 2);
        }
        open->setValue(candidate.data(), static_cast<int32_t>(candidate.size()));
        open = nullptr;
    }
    return 0;
}

// Passing the previous answer as `after` continues the search with the next match.
int32_t CommandLine::find(std::string_view name, int32_t after) const {
    if (after < -1) return -1;
    for (int32_t i = after + 1; i < count(); ++i) {
        if (params_[static_cast<size_t>(i)]->isNamed(name)) return i;
    }
    return -1;
}

int32_t CommandLine::findLast(std::string_view name, int32_t before) const {
    if (before == 0) return -1;
    // Negative or too large positions mean the end of the list. 0 is handled before, so a backward
    // walk that found a match at 0 ends there instead of starting over.
    int32_t start = (before < 0 || before > count()) ? count() : before;
    for (int32_t i = start - 1; i >= 0; --i) {
        if (params_[static_cast<size_t>(i)]->isNamed(name)) return i;
    }
    return -1;
}

const CommandLineParam* CommandLine::at(int32_t index) const {
    if (index < 0 || index >= count()) return nullptr;
    return params_[static_cast<size_t>(index)].get();
}
