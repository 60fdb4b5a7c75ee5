// The interactive input provider: prompts on standard output, answers from
// standard input through the console's read layer.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/input_provider.h"
#include "app/terminal_input.h"

namespace {

// Copies `text` (may be null) into `buffer` cut to size - 1.
void copyCut(char* buffer, int32_t size, const char* text) {
    if (buffer == nullptr || size <= 0) return;
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    const size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    if (n > 0) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

bool isEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// 1 when `line` answers `answer` under the comparison rules of askYesNo.
bool answerMatches(const char* line, const char* answer, bool caseSensitive, bool prefixes) {
    if (answer == nullptr) return false;
    if (!caseSensitive) return ::strcasecmp(line, answer) == 0;
    if (!prefixes) return std::strcmp(line, answer) == 0;
    return std::strncmp(line, answer, std::strlen(line)) == 0;
}

}  // namespace

bool User::readLine(char* buffer, int32_t limit) {
    int32_t stored = 0;
    for (;;) {
        char c = 0;
        const InputStatus status = readInputByte(aborted_, c);
        if (status == InputStatus::Aborted) {
            buffer[stored] = '\0';
            return false;
        }
        if (status == InputStatus::EndOfInput) {
            buffer[stored] = '\0';
            // Nobody can answer any more: the question would be asked for
            // ever, so the end of input aborts the provider.
            aborted_.exchange(1);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return false;
        }
        if (c == '\n') break;
        // A line longer than the answer is cut, and the rest of it dropped:
        // it must not become the answer to the next question.
        if (stored < limit - 1) buffer[stored++] = c;
    }
    buffer[stored] = '\0';
    return true;
}

bool User::askText(const char* prompt, char* buffer, int32_t size, const char* defaultValue,
                   const char* alternative, bool echo) {
    if (buffer == nullptr || size <= 0) return isActive();
    buffer[0] = '\0';
    // A hidden answer: echo is off before the prompt shows, so that what is
    // typed as soon as it appears is never echoed.
    std::optional<RawTerminalMode> raw;
    if (!echo) raw.emplace();
    std::fputs(prompt != nullptr ? prompt : "", stdout);
    // Without echo the value may be a password: it is never shown.
    if (echo && !isEmptyText(defaultValue)) {
        std::printf(" [%s]:", defaultValue);
    } else if (echo && !isEmptyText(alternative)) {
        std::printf(" [%s]:", alternative);
    } else {
        std::fputs(":", stdout);
    }
    std::fflush(stdout);

    bool ok = true;
    if (echo) {
        ok = readLine(buffer, size);
    } else {
        int32_t stored = 0;
        while (stored < size - 1) {
            char c = 0;
            const InputStatus status = readInputByte(aborted_, c);
            if (status == InputStatus::Aborted) {
                ok = false;
                break;
            }
            if (status == InputStatus::EndOfInput) {
                aborted_.exchange(1);
                ok = false;
                break;
            }
            if (c == 3 || c == 10 || c == 13 || c == 26 || c == 27) break;
            if (c == 8 || c == 127) {  // 127 is what most terminals send for backspace
                if (stored > 0) --stored;
                continue;
            }
            buffer[stored++] = c;
        }
        buffer[stored] = '\0';
        raw.reset();
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (!ok) return false;
    if (buffer[0] == '\0') copyCut(buffer, size, !isEmptyText(defaultValue) ? defaultValue : alternative);
    return true;
}

int32_t User::askYesNo(const char* prompt, int32_t defaultIndex, const char* first, const char* second,
                       bool caseSensitive, bool prefixes) {
    const char* a = first != nullptr ? first : "";
    const char* b = second != nullptr ? second : "";
    std::printf("%s (", prompt != nullptr ? prompt : "");
    if (defaultIndex == 0) {
        std::printf("[%s] or %s", a, b);
    } else if (defaultIndex == 1) {
        std::printf("%s or [%s]", a, b);
    } else {
        std::printf("%s or %s", a, b);
    }
    std::fputs("): ", stdout);
    std::fflush(stdout);
    char line[128];
    for (;;) {
        if (!readLine(line, sizeof line)) return -1;
        if (line[0] == '\0') {
            if (defaultIndex == 0 || defaultIndex == 1) return defaultIndex;
        } else {
            const bool matchesFirst = answerMatches(line, a, caseSensitive, prefixes);
            const bool matchesSecond = answerMatches(line, b, caseSensitive, prefixes);
            if (matchesFirst != matchesSecond) return matchesFirst ? 0 : 1;
        }
        std::printf("Please, answer with %s or %s: ", a, b);
        std::fflush(stdout);
    }
}

int32_t User::askChoice(const char* prompt, int32_t defaultIndex, const DynArray<RefString>& items,
                        const DynArray<bool>& enabled) {
    const int32_t count = items.count();
    auto isEnabled = [&](int32_t i) { return i >= enabled.count() || enabled[i]; };
    const bool hasDefault = defaultIndex >= 0 && defaultIndex < count && isEnabled(defaultIndex);
    std::printf("%s\n", prompt != nullptr ? prompt : "");
    for (int32_t i = 0; i < count; ++i) {
        std::fputs(isEnabled(i) ? "\033[0m" : "\033[31m", stdout);
        std::printf("  %d) %s\n", i + 1, items[i].c_str());
    }
    std::fputs("\033[0m", stdout);
    char line[16];
    for (;;) {
        std::fflush(stdout);
        std::printf("Enter your choice [1-%d", count);
        if (hasDefault) std::printf(", default is %d", defaultIndex + 1);
        std::fputs("]: ", stdout);
        std::fflush(stdout);
        if (!readLine(line, sizeof line)) return -1;
        if (line[0] == '\0') {
            if (hasDefault) return defaultIndex;
            continue;
        }
        int number = 0;
        if (std::sscanf(line, "%d", &number) != 1 || number < 1 || number > count) {
            std::printf("Please, answer with a number (1 to %d)\n", count);
            continue;
        }
        if (!isEnabled(number - 1)) {
            std::printf("Choice %d is disabled, choose something else!\n", number);
            continue;
        }
        return number - 1;
    }
}

void User::showText(const char* text) {
    std::printf("%s\nPress Enter to continue...", text != nullptr ? text : "");
    std::fflush(stdout);
    char line[5];
    readLine(line, sizeof line);
}

void User::waitForEnter(const char* prompt) {
    std::fputs(prompt != nullptr ? prompt : "", stdout);
    std::fflush(stdout);
    char line[5];
    readLine(line, sizeof line);
}

void User::finish(bool) {
    if (finished_ || uninstallMode_ != 0) return;
    finished_ = true;
    std::fflush(stdout);
}

void User::abort() { aborted_.exchange(1); }
