/*
 * Turns RTF source into text in one malloc-owned buffer, scanning the source a single time. render
 * walks it byte by byte: control words go to handleControlWord, other characters to the append
 * methods, and braces save and restore the style bits. A group to be dropped is marked by its
 * depth, and while that mark stands the append methods and handleControlWord report success and do
 * nothing. Every append reserves its space through grow and leaves the buffer NUL-terminated. With
 * a positive wrap width, rewrap then reads the finished text and writes a second, justified buffer
 * in its place.
 */
#include "text/rtf_renderer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

// Half the range leaves room for grow to add a quarter to any accepted capacity without
// overflowing size_t.
constexpr size_t kMaxSize = std::numeric_limits<size_t>::max() / 2;

bool startsWith(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

// Digits and the minus sign count, so a control word keeps its parameter: "\li-360" is read as the
// one word "li-360".
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Groups whose text is not part of the document: tables, document
// information, pictures, headers and footers, field instructions.
bool isDestination(std::string_view word) {
    // Compared whole, unlike the prefix tests in handleControlWord, so "header" does not cover
    // "headerl" and each form needs its own entry.
    static constexpr std::string_view kDestinations[] = {
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "nonshppict", "header", "headerl", "headerr",
        "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "listtable",
        "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl", "xmlnstbl", "themedata",
        "colorschememapping", "latentstyles", "datastore", "object", "fldinst", "bkmkstart", "bkmkend"};
    for (std::string_view d : kDestinations)
        if (word == d) return true;
    return false;
}

// Whether the group opened just before `at` is a destination: it starts
// with "\*" or with a destination's control word.
bool opensDestination(const char* at) {
    // The word must follow the brace directly. A NUL here returns at once, so at[1] is read only
    // after a backslash.
    if (at[0] != '\\') return false;
    if (at[1] == '*') return true;
    // Only letters are taken, which leaves a numeric parameter out of the comparison.
    const char* end = at + 1;
    while ((*end >= 'a' && *end <= 'z') || (*end >= 'A' && *end <= 'Z')) ++end;
    return isDestination(std::string_view(at + 1, static_cast<size_t>(end - at - 1)));
}

// Indexed by style kind. Italic shares the bold escape, so both look the same in a terminal.
constexpr const char* kStyleEscapes[] = {"\033[1m", "\033[1m", "\033[4m"};

// A character that is not a hex digit counts as 0 instead of failing the render.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

// The buffer pointer is cleared without being freed, so a renderer that still holds output needs
// freeBuffer first. The callback is cleared too, so setCallback has to come after this.
void RtfTextRenderer::init() {
    sourceLength = 0;
    length = 0;
    capacity = 0;
    groupDepth = 0;
    buffer = nullptr;
    callback = nullptr;
    styles = 0;
    skipDepth = 0;
    savedStyles.clear();
}

void RtfTextRenderer::freeBuffer() {
    std::free(buffer);
    buffer = nullptr;
    length = 0;
    capacity = 0;
}

// Makes room for `needed` more bytes and the NUL, growing by a quarter at a time.
bool RtfTextRenderer::grow(size_t needed) {
    // Relies on length staying at or below kMaxSize; the subtraction would wrap otherwise.
    if (needed > kMaxSize - length) return false;
    size_t wanted = capacity;
    while (wanted - length < needed + 1) {
        const size_t next = wanted + wanted / 4;
        // Below 4 a quarter rounds down to 0, so the step is 16 there. With capacity 1000, length
        // 995 and 10 bytes needed, 5 free bytes are fewer than 11, and the capacity becomes 1250.
        wanted = next > wanted ? next : wanted + 16;
        if (wanted > kMaxSize) return false;
    }
    if (wanted == capacity) return true;
    // The result is held apart so that the old buffer is still owned, and can be freed, when
    // realloc fails.
    char* fresh = static_cast<char*>(std::realloc(buffer, wanted));
    if (fresh == nullptr) return false;
    buffer = fresh;
    capacity = wanted;
    return true;
}

// Returns false only when memory runs out; a character dropped with its group counts as success,
// so the scan goes on. With notify false the character reaches the buffer but not the callback.
bool RtfTextRenderer::appendChar(char c, bool notify) {
    if (skipDepth > 0) return true;
    if (!grow(1)) return false;
    buffer[length++] = c;
    buffer[length] = '\0';
    if (notify && callback) {
        // The callback takes NUL-terminated text. A UTF-8 character of several bytes reaches it in
        // as many calls.
        const char one[2] = {c, '\0'};
        callback->text(one);
    }
    return true;
}

bool RtfTextRenderer::appendFormat(const char* format, ...) {
    if (skipDepth > 0) return true;
    char local[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) return true;
    // vsnprintf returns the length the full text would have had, so a longer text is cut to the
    // 2047 bytes that local holds.
    const size_t count = static_cast<size_t>(n) < sizeof local ? static_cast<size_t>(n) : sizeof local - 1;
    if (!grow(count)) return false;
    std::memcpy(buffer + length, local, count);
    length += count;
    buffer[length] = '\0';
    if (callback) callback->text(local);
    return true;
}

// Switching one style off in terminal mode resets all of them, so the
// styles still on are written again.
bool RtfTextRenderer::setStyle(int32_t kind, bool on, bool terminalMode) {
    const uint32_t bit = 1u << kind;
    // Updated before any output, because the loop below rewrites what this mask says is still on.
    // With bold and underline on, switching underline off writes the reset and then bold again.
    styles = on ? styles | bit : styles & ~bit;
    if (!terminalMode) {
        if (callback) callback->setStyle(kind, on);
        return true;
    }
    if (on) return appendFormat("%s", kStyleEscapes[kind]);
    bool ok = appendFormat("%s", "\033[0m");
    for (int32_t k = 0; ok && k < 3; ++k)
        if (styles & (1u << k)) ok = appendFormat("%s", kStyleEscapes[k]);
    return ok;
}

bool RtfTextRenderer::restoreStyles(uint32_t wanted, bool terminalMode) {
    if (wanted == styles) return true;
    if (terminalMode) {
        // A reset is needed only if some style must end. Going from bold (1) to bold and underline
        // (5) writes just the underline escape; going from 5 to 1 writes the reset and then bold.
        const bool anyOff = (styles & ~wanted) != 0;
        const uint32_t turnOn = anyOff ? wanted : wanted & ~styles;
        styles = wanted;
        bool ok = anyOff ? appendFormat("%s", "\033[0m") : true;
        for (int32_t k = 0; ok && k < 3; ++k)
            if (turnOn & (1u << k)) ok = appendFormat("%s", kStyleEscapes[k]);
        return ok;
    }
    // setStyle cannot fail outside terminal mode, so its results are ignored. It also updates the
    // mask bit by bit, which the second loop reads.
    for (int32_t k = 0; k < 3; ++k)
        if ((styles & (1u << k)) && !(wanted & (1u << k))) setStyle(k, false, false);
    for (int32_t k = 0; k < 3; ++k)
        if (!(styles & (1u << k)) && (wanted & (1u << k))) setStyle(k, true, false);
    return true;
}

bool RtfTextRenderer::handleControlWord(const char* wordText, size_t wordLength, bool terminalMode) {
    // A dropped group's words describe the group, not the text.
    if (skipDepth > 0) return true;
    // Most tests below match by prefix, so their order matters: "pard" has to come before "par",
    // "b0" before "b", and "ulnone" before "ul". A word that matches nothing is ignored.
    const std::string_view word(wordText, wordLength);
    if (startsWith(word, "tab")) return appendChar('\t');
    if (startsWith(word, "endash")) return appendFormat("-");
    if (startsWith(word, "pard")) {
        if (callback) {
            callback->resetFormatting();
            // In terminal mode the escapes already written still hold, so the mask keeps them.
            if (!terminalMode) styles = 0;  // the sink's reset ended them
        }
        return true;
    }
    if (startsWith(word, "par")) {
        if (callback) callback->newParagraph();
        return appendChar('\n', false);
    }
    // Alignment words go on through the rows below.
    if (startsWith(word, "qc") || startsWith(word, "ql") || startsWith(word, "qr") || startsWith(word, "qj")) {
        if (callback) {
            const char which = word[1];
            callback->setAlignment(which == 'c' ? 1 : which == 'l' ? 0 : which == 'r' ? 2 : 3);
        }
    }
    if (startsWith(word, "b0")) return setStyle(0, false, terminalMode);
    if (startsWith(word, "b")) return setStyle(0, true, terminalMode);
    if (startsWith(word, "i0")) return setStyle(1, false, terminalMode);
    if (startsWith(word, "i")) return setStyle(1, true, terminalMode);
    if (startsWith(word, "ulnone") || word == "ul0") return setStyle(2, false, terminalMode);
    if (startsWith(word, "ul")) return setStyle(2, true, terminalMode);
    if (startsWith(word, "li")) {
        if (callback) {
            int value = 0;
            char digits[32] = {};
            // The matched prefix guarantees at least two characters. At most 31 are copied, so the
            // zero-filled array stays NUL-terminated.
            const size_t n = wordLength - 2 < sizeof digits - 1 ? wordLength - 2 : sizeof digits - 1;
            std::memcpy(digits, wordText + 2, n);
            if (std::sscanf(digits, "%d", &value) != 1) value = 0;
            // The parameter is in twips, 1/1440 inch, and the cast drops the fraction: "li360"
            // gives 63.5 and is sent as 63.
            callback->setLeftIndent(static_cast<int32_t>(value * 0.17638888888888887));
        }
        return true;
    }
    if (startsWith(word, "rquote")) return appendChar('\'');
    if (startsWith(word, "ldblquote") || startsWith(word, "rdblquote")) return appendChar('"');
    // render passes this word itself after the last brace, so successful terminal output ends with
    // a reset even when no style is on.
    if (startsWith(word, "restorenormaltextmode")) {
        styles = 0;
        if (terminalMode) return appendFormat("%s", "\033[0m");
        if (callback) callback->resetFormatting();
        return true;
    }
    return true;
}

const char* RtfTextRenderer::render(const char* text, int32_t styleMode, int32_t wrapWidth) {
    // Freed before the null check, so a null text also discards the previous result.
    std::free(buffer);
    buffer = nullptr;
    length = 0;
    capacity = 0;
    groupDepth = 0;
    styles = 0;
    skipDepth = 0;
    savedStyles.clear();
    if (text == nullptr) return nullptr;
    sourceLength = std::strlen(text);
    const double wanted = static_cast<double>(sourceLength) * 1.1 + 1000.0;
    // Checked as a double, since converting a value out of range to size_t would be undefined.
    if (wanted >= static_cast<double>(kMaxSize)) return nullptr;
    capacity = static_cast<size_t>(wanted);
    buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) {
        capacity = 0;
        return nullptr;
    }
    buffer[0] = '\0';
    const bool terminalMode = styleMode == 0;
    bool ok = true;
    const char* at = text;
    while (ok && *at) {
        const char c = *at;
        if (c == '\\') {
            const char next = at[1];
            // Handled before the brace tests below, so an escaped brace is output and does not
            // change the group depth.
            if (next == '\\' || next == '{' || next == '}') {
                ok = appendChar(next);
                at += 2;
            } else if (isWordChar(next)) {
                const char* start = at + 1;
                const char* end = start;
                while (isWordChar(*end)) ++end;
                ok = handleControlWord(start, static_cast<size_t>(end - start), terminalMode);
                // One space after a control word ends the word and is not text: "\b x" outputs
                // "x", while a second space would be kept.
                at = *end == ' ' ? end + 1 : end;
            } else if (next == '\'') {
                int value = 0;
                const char* digit = at + 2;
                for (int i = 0; i < 2; ++i) {
                    value = value * 16 + hexValue(*digit);
                    // The step stops at the NUL, so a code cut short at the end of the source is
                    // not read past.
                    if (*digit) ++digit;
                }
                if (value == 0xa9) ok = appendFormat("(c)");
                else if (value == 0xae) ok = appendFormat("(r)");
                at = digit;
            } else if (next == '_') {
                ok = appendChar('-');
                at += 2;
            } else if (next == '~') {
                ok = appendChar(' ');
                at += 2;
            } else {
                // A backslash that ends the source advances by one only, leaving the NUL for the
                // loop to see.
                at += next ? 2 : 1;
            }
            continue;
        }
        if (c == '{') {
            ++groupDepth;
            // Pushed for dropped groups too, so that each "}" finds its own entry.
            savedStyles.push_back(styles);
            // Only the outermost dropped group sets the mark. In "{\rtf1{\fonttbl{\f0 x;}}Hi}" it
            // becomes 2 at the second brace, stays 2 through the third, and clears when depth 2
            // closes, so only "Hi" is output.
            if (skipDepth == 0 && opensDestination(at + 1)) skipDepth = groupDepth;
        } else if (c == '}') {
            if (groupDepth == 0) {
                ok = false;
                break;
            }
            // Compared before the depth goes down, because the mark holds the depth inside the
            // group.
            if (groupDepth == skipDepth) skipDepth = 0;
            --groupDepth;
            const uint32_t before = savedStyles.back();
            savedStyles.pop_back();
            if (skipDepth == 0) ok = restoreStyles(before, terminalMode);
        } else if (c != '\r' && c != '\n' && c != '\t') {
            ok = appendChar(c);
        }
        ++at;
    }
    if (ok && groupDepth != 0) ok = false;
    if (ok) ok = handleControlWord("restorenormaltextmode", 21, terminalMode);
    if (ok && callback) callback->flush();
    if (ok && wrapWidth > 0) ok = rewrap(wrapWidth);
    // The partial output stays owned until the next render or freeBuffer, and a callback has
    // already received what came before the failure.
    if (!ok) return nullptr;
    return buffer;
}

namespace {

// A stretch of only blanks or only non-blanks within one line. start is an offset into the whole
// text, length counts bytes and width counts columns.
struct Run {
    size_t start;
    size_t length;
    size_t width;
    bool blank;
};

size_t runWidth(std::string_view text) {
    size_t width = 0;
    for (char c : text) {
        // A tab counts as 8 columns wherever it stands.
        if (c == '\t')
            width += 8;
        else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++width;  // one per character, not per UTF-8 byte
    }
    return width;
}

}  // namespace

bool RtfTextRenderer::rewrap(int32_t widthLimit) {
    // The old text stays in place while the append methods fill a new buffer, so growing that
    // buffer cannot move the text being read.
    char* first = buffer;
    const size_t firstLength = length;
    sourceLength = firstLength;
    const double wanted = static_cast<double>(firstLength) * 1.5 + 16.0;
    if (wanted >= static_cast<double>(kMaxSize)) return false;
    capacity = static_cast<size_t>(wanted);
    buffer = static_cast<char*>(std::malloc(capacity));
    length = 0;
    if (buffer == nullptr) {
        // The old text is put back so that it is still freed later.
        buffer = first;
        length = firstLength;
        capacity = 0;
        return false;
    }
    buffer[0] = '\0';
    const size_t w = static_cast<size_t>(widthLimit);
    const std::string_view all(first, firstLength);
    std::vector<Run> runs;
    bool ok = true;
    auto write = [&](const Run& run) {
        for (size_t i = 0; ok && i < run.length; ++i) ok = appendChar(all[run.start + i]);
    };
    size_t lineStart = 0;
    while (ok && lineStart < all.size()) {
        size_t lineEnd = all.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = all.size();
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        runs.clear();
        for (size_t i = 0; i < line.size();) {
            const bool blank = line[i] == ' ' || line[i] == '\t';
            size_t j = i;
            while (j < line.size() && (line[j] == ' ' || line[j] == '\t') == blank) ++j;
            runs.push_back({lineStart + i, j - i, runWidth(line.substr(i, j - i)), blank});
            i = j;
        }
        if (runs.empty()) ok = appendChar('\n');
        size_t next = 0;
        while (ok && next < runs.size()) {
            size_t taken = next;
            size_t total = 0;
            do {
                total += runs[taken].width;
                // The run that passes the limit is already counted in taken. At least one run is
                // taken, even if it is too wide by itself.
                ++taken;
            } while (total <= w && taken < runs.size());
            size_t from = next;
            if (taken == runs.size()) {
                // The rest of the line fits, or its last run alone overflows.
                if (runs[from].blank && runs[from].width == 1) ++from;
                for (size_t r = from; ok && r < taken; ++r) write(runs[r]);
                if (ok) ok = appendChar('\n');
                break;
            }
            // This run alone is wider than the limit. It is written whole on its own line, as
            // words are not split.
            if (taken - next == 1) {
                write(runs[next]);
                if (ok) ok = appendChar('\n');
                next = taken;
                continue;
            }
            size_t end = taken - 1;  // the run that overflowed is given back
            if (runs[from].blank && runs[from].width == 1) ++from;
            // A single blank at the end is dropped so that the last word can reach the right edge.
            // The next line then starts at this blank and skips it.
            if (end - from >= 2 && runs[end - 1].blank && runs[end - 1].width == 1) --end;
            if (end <= from) {
                // Only a separating blank was left: the overflowing run starts
                // the next line without an empty line before it.
                next = taken - 1;
                continue;
            }
            size_t kept = 0;
            size_t singles = 0;
            for (size_t r = from; r < end; ++r) {
                kept += runs[r].width;
                if (runs[r].blank && runs[r].width == 1) ++singles;
            }
            // For "aaaa bb cccccc dd" at width 10, the first line keeps "aaaa bb", 7 columns with
            // one single blank, so the slack is 3 and the gap becomes 4 spaces.
            const size_t slack = w > kept ? w - kept : 0;
            size_t seen = 0;
            size_t extraSoFar = 0;
            for (size_t r = from; ok && r < end; ++r) {
                write(runs[r]);
                if (runs[r].blank && runs[r].width == 1) {
                    ++seen;
                    // The running total spreads the rounding and uses up the slack exactly: 3
                    // columns over 2 gaps give targets 1 and 3, so 1 and then 2 spaces are added.
                    // singles is at least 1 here, since this run was counted in it.
                    const size_t target = slack * seen / singles;
                    for (; ok && extraSoFar < target; ++extraSoFar) ok = appendChar(' ');
                }
            }
            if (ok) ok = appendChar('\n');
            next = end;
        }
        lineStart = lineEnd + 1;
    }
    std::free(first);
    return ok;
}
