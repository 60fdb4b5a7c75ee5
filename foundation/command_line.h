// Command-line parameters: the process arguments as an ordered list of named
// parameters with optional values, looked up by name ignoring case.
//
// Start-up parses the arguments once and reads every option through this
// list; the description's command-line overrides and the default values look
// options up in it, and the static overrides reuse CommandLineParam for their
// own lists.
//
// Syntax: an argument that starts with one or two dashes opens a parameter;
// its value follows after '=' in the same argument or is the next argument
// that does not start with a dash; double quotes around a value are removed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/refstring.h"

class PConsole;

// One parameter: a name (without dashes) and a value ("" when given without
// value). Both are null in a new record.
class CommandLineParam {
public:
    const RefString& getName() const { return name_; }
    const RefString& getValue() const { return value_; }

    // True when the names are equal ignoring ASCII case.
    bool isNamed(std::string_view name) const;

    // 0 when the name differs (ignoring case). Otherwise 1; for size > 0 the
    // value is copied into `buffer`, cut to size - 1 characters and
    // terminated (size 0 touches nothing).
    int32_t getValue(std::string_view name, char* buffer, int32_t size) const;

    // 1 and `value` when the value is a whole decimal int32 (optional sign,
    // nothing else, within range). Otherwise 0, and a given reporter prints
    // "Integer value expected for parameter '%s', but got '%s'".
    int32_t getIntValue(int32_t& value, PConsole* reporter = nullptr) const;

    // Replace the field by a copy of `length` bytes of `text`.
    void setName(const char* text, int32_t length);
    void setValue(const char* text, int32_t length);
    // Deep copy of name and value.
    void assign(const CommandLineParam& other);

private:
    RefString name_;
    RefString value_;
};

class CommandLine {
public:
    CommandLine() = default;
    ~CommandLine() = default;
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Appends the parameters of `arguments` (without the program path).
    // Answers 0, or -1 at an argument that is a value with no parameter
    // before it; the parameters read so far stay in the list.
    [[nodiscard]] int32_t parse(std::span<const RefString> arguments);

    // Position of the first parameter after `after` (-1: from the start)
    // named `name` ignoring case; -1 if none or when `after` < -1.
    int32_t find(std::string_view name, int32_t after = -1) const;
    // Position of the last parameter before `before` (negative: from the
    // end) named `name` ignoring case; -1 if none or when `before` is 0.
    int32_t findLast(std::string_view name, int32_t before = -1) const;

    int32_t count() const { return static_cast<int32_t>(params_.size()); }
    // The parameter at `index`, or null outside the list.
    const CommandLineParam* at(int32_t index) const;

    // Deletes every parameter.
    void clear() { params_.clear(); }

private:
    std::vector<std::unique_ptr<CommandLineParam>> params_;
};
