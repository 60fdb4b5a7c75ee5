/*
 * Looks up programs, asks the shell about command names, and turns text into shell words and
 * shell-like text into argument lists. The PATH search cuts one private copy of the variable into
 * directories and probes them with stat. The two functions that build shell text share
 * appendQuoted, so a value cannot end its own quotes. In the splitting half, separateSingle calls
 * parse, which scans the whole text for separators and open quotes before it hands each stretch to
 * splitStretch. Both scans use the same flag bits, and those bits double as the error code.
 */
#include "foundation/shell.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The longest shell line isCommandAvailable builds (the terminating NUL not counted).
constexpr size_t kCommandLineLimit = 4095;

bool isSplitWhitespace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Characters that a POSIX shell never reads as syntax in a word.
bool isShellLiteral(char c) {
    // Plain ranges are used instead of isalnum, so the answer does not depend on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-+=@%:,./", c) != nullptr;
}

// Appends `value` between two `quote` characters in the form a POSIX shell
// reads back unchanged.
void appendQuoted(std::string& out, std::string_view value, char quote) {
    out += quote;
    for (char c : value) {
        // With the single quote, it's becomes 'it'\''s', so one quote character in the value takes
        // four in the result.
        if (c == quote) {
            // Close the span, escape the quote, reopen the span.
            out += quote;
            out += '\\';
            out += quote;
            out += quote;
        } else if (quote == '"' && (c == '$' || c == '`' || c == '\\')) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    out += quote;
}

}  // namespace

// The copy is cut in place: "/bin:/usr/bin" becomes two terminated strings in one block, and
// `directories` points at each start. The pointers hold only as long as `out.text` does, so the
// two must be kept and replaced together.
bool splitPathVariable(PathDirectories& out) {
    out.text.reset();
    out.directories.clear();
    const char* path = std::getenv("PATH");
    if (!path) return false;
    size_t length = std::strlen(path);
    out.text.reset(new char[length + 1]);
    std::memcpy(out.text.get(), path, length + 1);
    char* start = out.text.get();
    for (char* pos = start;; ++pos) {
        if (*pos == ':' || *pos == '\0') {
            // The end must be noted before the character is overwritten, since afterwards a ':'
            // and the real terminator look the same.
            bool atEnd = *pos == '\0';
            *pos = '\0';
            out.directories.push_back(start);
            if (atEnd) break;
            start = pos + 1;
        }
    }
    return true;
}

bool findInPathDirectories(const char* const* directories, int32_t count, const char* name) {
    if (count <= 0 || !directories || !name) return false;
    std::string probe;
    for (int32_t i = 0; i < count; ++i) {
        const char* directory = directories[i] ? directories[i] : "";
        probe = directory;
        if (probe.empty() || probe.back() != '/') probe += '/';
        probe += name;
        struct stat info;
        // stat follows symbolic links, so a link whose target is gone does not count as found.
        if (::stat(probe.c_str(), &info) == 0) return true;
    }
    return false;
}

bool findDefaultBrowser(char* buffer, int32_t size) {
    static const char* const browsers[] = {"firefox", "mozilla",  "netscape", "galeon", "konqueror",
                                           "opera",   "epiphany", "lynx",     "links"};
    PathDirectories path;
    if (!splitPathVariable(path)) return false;
    // The browser list is the outer loop, so its order decides: firefox in the last directory wins
    // over opera in the first.
    for (const char* browser : browsers) {
        if (!findInPathDirectories(path.directories.data(), path.count(), browser)) continue;
        if (buffer && size > 0) {
            size_t length = std::min(std::strlen(browser), static_cast<size_t>(size) - 1);
            std::memcpy(buffer, browser, length);
            buffer[length] = '\0';
        }
        return true;
    }
    return false;
}

// The fixed text and the two quotes take 32 characters, so a name without quote characters may
// have up to 4063. Each single quote in the name costs three more.
bool isCommandAvailable(const char* name) {
    if (!name || !*name) return false;
    std::string line = "command -v -- ";
    appendQuoted(line, name, '\'');
    line += " >/dev/null 2>&1";
    // A cut line would test some other name: refuse instead.
    if (line.size() > kCommandLineLimit) return false;
    int status = std::system(line.c_str());
    // The wait status is zero only when the shell ran and exited with 0; a failed start (-1) or a
    // death by signal also gives false.
    return status == 0;
}

bool quoteAssignmentValue(const char* source, char* destination, int32_t size, char quote) {
    if (!source || !destination || size <= 0) return false;
    std::string_view text(source);
    std::string word;
    size_t equals = text.substr(0, static_cast<size_t>(size)).find('=');
    // An '=' at index 0 leaves no name, so such a text is handled as an ordinary word. For size 10
    // the last accepted index is 7.
    bool nameIsLiteral = equals != std::string_view::npos && equals > 0 && equals < static_cast<size_t>(size) - 2;
    // A name with any other character, as in a b=c, falls through to the branch that quotes the
    // whole word.
    for (size_t i = 0; nameIsLiteral && i < equals; ++i) nameIsLiteral = isShellLiteral(text[i]);
    if (nameIsLiteral) {
        word.assign(text.substr(0, equals + 1));
        appendQuoted(word, text.substr(equals + 1), quote);
    } else {
        bool literal = !text.empty();
        for (char c : text) literal = literal && isShellLiteral(c);
        if (literal || text.empty())
            word.assign(text);
        else
            appendQuoted(word, text, quote);
    }
    // The word is built in full first, so its real length is known before anything is stored. A='b
    // c' has 7 characters and needs a size of 8.
    if (word.size() > static_cast<size_t>(size) - 1) {
        destination[0] = '\0';
        return false;
    }
    std::memcpy(destination, word.data(), word.size());
    destination[word.size()] = '\0';
    return true;
}

namespace {

// Separate bits, so that several open states can be reported in one code: 5 is an open double
// quote with a final backslash.
constexpr int32_t kInDoubleQuotes = 1;
constexpr int32_t kInSingleQuotes = 2;
constexpr int32_t kEscapePending = 4;

void reportOpenQuote(ErrorChain& err, int32_t flags) {
    makeError(err, "parse", flags, "The command line was not finished after an open quote");
}

// Splits one stretch of text (between unquoted ';') into `args`. Answers the
// quoting flags left at its end (0 when the stretch was complete).
int32_t splitStretch(std::string_view stretch, bool keepQuotes, CommandLineArgs& args) {
    int32_t flags = 0;
    std::string current;
    bool producedAny = false;
    auto copy = [&](char c) {
        current += c;
        producedAny = true;
    };
    auto endArgument = [&] {
        if (current.empty()) return;
        // An allocation failure leaves the argument out; no error is reported.
        (void)args.append(RefString(std::string_view(current)));
        current.clear();
    };
    for (char c : stretch) {
        if (c == '\\') {
            if (flags & kEscapePending) {
                flags &= ~kEscapePending;
            } else {
                flags |= kEscapePending;
                if (keepQuotes) copy(c);
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            if (flags & kEscapePending) {
                copy(c);
            } else {
                flags ^= c == '"' ? kInDoubleQuotes : kInSingleQuotes;
                if (keepQuotes) copy(c);
            }
        } else if (isSplitWhitespace(c) && flags == 0) {
            endArgument();
        } else {
            copy(c);
        }
        // An escape covers just one character. The backslash branch skips this line with
        // `continue`, or the flag it has just set would be lost.
        flags &= ~kEscapePending;
    }
    endArgument();
    if (!producedAny) (void)args.append(RefString(""));
    return flags;
}

}  // namespace

void parse(ErrorChain& err, CommandLineList& lines, const char* text, bool keepQuotes) {
    err.reset();
    lines.clear();
    if (!text || !*text) return;

    // First scan: find the command-line separators and whether the quoting
    // is complete.
    size_t length = strnlen(text, INT32_MAX);
    std::string_view all(text, length);
    std::vector<size_t> separators;
    int32_t flags = 0;
    bool hasContent = false;
    // This scan only records positions, so an unfinished text is refused before any line is
    // created. For a;b c; it finds separators at 1 and 5, which gives three lines, the last
    // holding one empty argument.
    for (size_t i = 0; i < all.size(); ++i) {
        char c = all[i];
        if (c == '\\') {
            flags ^= kEscapePending;
            continue;
        }
        if (c == '"') {
            if (!(flags & kEscapePending)) flags ^= kInDoubleQuotes;
        } else if (c == '\'') {
            if (!(flags & kEscapePending)) flags ^= kInSingleQuotes;
        } else if (c == ';') {
            if (flags == 0) separators.push_back(i);
        } else if (!isSplitWhitespace(c)) {
            hasContent = true;
        }
        flags &= ~kEscapePending;
    }
    if (flags != 0) {
        reportOpenQuote(err, flags);
        return;
    }
    if (!hasContent) return;

    // Content takes at least one character that is not a separator, so with the length capped at
    // INT32_MAX the count plus one still fits int32_t.
    if (!lines.resize(static_cast<int32_t>(separators.size() + 1))) return;
    size_t start = 0;
    for (size_t line = 0; line <= separators.size(); ++line) {
        size_t end = line < separators.size() ? separators[line] : all.size();
        int32_t left = splitStretch(all.substr(start, end - start), keepQuotes, lines[static_cast<int32_t>(line)]);
        // Separators are recorded only with no flag set, so each stretch starts and ends unquoted;
        // this check holds the two scans to the same rules.
        if (left != 0) {
            lines.clear();
            reportOpenQuote(err, left);
            return;
        }
        start = end + 1;
    }
}

void separateSingle(ErrorChain& err, const char* text, CommandLineArgs& args, int32_t flags) {
    err.reset();
    if (!text || !*text) return;
    CommandLineList lines;
    parse(err, lines, text, (flags & 0xFF) != 0);
    if (err) return;
    // A text of blanks gives zero lines and lands here too, as does "prog a;", whose trailing
    // separator makes a second line.
    if (lines.count() != 1) {
        makeError(err, "separateSingle", -1, "There are multiple input command lines.");
        return;
    }
    if (args.empty()) {
        args = std::move(lines[0]);
    } else {
        for (const RefString& arg : lines[0]) (void)args.append(arg);
    }
}
