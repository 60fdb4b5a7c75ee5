// A store with a console that keeps what it logs, for the variable tests.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>

#include "foundation/console.h"
#include "installer/core/variable_manager.h"

// Keeps every logged line, without prefixes, lines ending in "\r\n".
class MemoryConsole : public PConsole {
public:
    MemoryConsole() { SetFlags(0); }
    void Write(const char* text, uint32_t length) override { text_.append(text, length); }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }
    // How many logged lines contain `needle`.
    int count(const std::string& needle) const {
        int found = 0;
        for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + needle.size())) {
            ++found;
        }
        return found;
    }

private:
    std::string text_;
};

// Answers a fixed set of predefined names (exact spelling) and counts calls.
class FixedPredefined : public PredefinedVariablesCallback {
public:
    int32_t getPredefinedVariable(const char* name, char* buffer, int32_t size) override {
        ++calls;
        const char* value = nullptr;
        if (std::string(name) == "PREDEF") value = "predefined value";
        if (std::string(name) == "XML/Installation") value = "from the description";
        if (std::string(name) == "SHADOW") value = "callback wins";
        if (value == nullptr) return 2;
        if (buffer != nullptr && size > 0) {
            std::string text(value);
            text.resize(std::min(text.size(), static_cast<size_t>(size - 1)));
            std::copy(text.begin(), text.end(), buffer);
            buffer[text.size()] = '\0';
        }
        return 1;
    }
    int calls = 0;
};

// A main store ("HostInstallation") logging into `console`.
inline void initStore(VariableManager& store, MemoryConsole& console, PredefinedVariablesCallback* callback = nullptr,
                      const char* alias = "HostInstallation") {
    ErrorChain err;
    if (!store.init(alias, callback, &console, err)) throw std::runtime_error("init failed");
}

// The store's value of `name` as a std::string ("<not found>" when unknown).
inline std::string valueOf(VariableManager& store, const char* name) {
    RefString value;
    if (store.getValueString(name, value) == VariableLookupResult::NotFound) return "<not found>";
    return value.str();
}
