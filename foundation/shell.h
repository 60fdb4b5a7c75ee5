// Helpers for starting other programs: finding a program in the directories
// of PATH, choosing a web browser, asking the shell whether a command exists,
// quoting NAME=value arguments for a shell command line, and splitting a
// command-line text into arguments the way run actions and uninstall
// commands are written in the installation description.
//
// Callers: the installation actions split run-action and uninstall command
// lines with separateSingle and pick a browser for web shortcuts; the
// elevation code quotes its relaunch arguments with quoteAssignmentValue; the
// GUI opens links with "open" (isCommandAvailable) or a browser.
//
// Nothing here keeps state; every function may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

// A copy of PATH cut into its directories. The copy is cut at every ':', so
// an empty PATH gives one empty directory, and "::" an empty one between.
struct PathDirectories {
    std::unique_ptr<char[]> text;           // the copy, ':' replaced by NUL
    std::vector<const char*> directories;   // pointers into `text`
    int32_t count() const noexcept { return static_cast<int32_t>(directories.size()); }
};

// Fills `out` from the PATH variable. False, with `out` emptied, when PATH is
// not set.
bool splitPathVariable(PathDirectories& out);

// True when `name` exists (any kind of file) in one of the first `count`
// `directories`, probed in order as directory + '/' + name (no '/' added when
// the directory already ends with one; an empty entry probes "/name").
// False for count <= 0 or a null name.
bool findInPathDirectories(const char* const* directories, int32_t count, const char* name);

// Looks for the first of "firefox", "mozilla", "netscape", "galeon",
// "konqueror", "opera", "epiphany", "lynx", "links" on PATH. When one is
// found, its bare name goes into `buffer` (cut to size - 1 characters and
// terminated; nothing is written when size <= 0) and the answer is true.
// False, buffer untouched, when PATH is unset or no browser is found.
bool findDefaultBrowser(char* buffer, int32_t size);

// Asks the shell ("command -v") whether `name` is a command: a program on
// PATH, a builtin or a function. The name is quoted, so it is never read as
// shell syntax. False for a null or empty name, one too long for the command
// line, or any non-zero status (a missing shell included). Blocks until the
// shell ends.
bool isCommandAvailable(const char* name);

// Writes `source` into `destination` (`size` bytes) in a form that a POSIX
// shell reads back as the same single word:
//  - NAME=value (the first '=' within the first size characters, at an index
//    below size - 2): NAME= followed by the value between two `quote`
//    characters; a `quote` inside the value is written as close, backslash
//    quote, reopen. With '"' as the quote, '$', '`' and '\' in the value are
//    escaped too, since a shell expands them inside double quotes.
//  - anything else: copied unchanged when it holds only characters that the
//    shell takes literally (letters, digits and "_-+=@%:,./"), otherwise
//    quoted whole the same way.
// With the quote ' the text A=b c becomes A='b c', and --x stays --x.
// Answers true when the whole word was written. When it does not fit in
// size - 1 characters the destination is left holding "" and the answer is
// false: a cut word could leave a quote open and change how the rest of the
// command line is read. Nothing is written for a null source or destination
// or a size of 0 or less (answer false).
bool quoteAssignmentValue(const char* source, char* destination, int32_t size, char quote);

// One command line: its arguments in order of appearance.
using CommandLineArgs = AllocVector<RefString>;
// The command lines of a text, in order.
using CommandLineList = AllocVector<CommandLineArgs>;

// Splits `text` into command lines at unquoted ';' and each line into
// arguments at unquoted whitespace (blank and characters 9 to 13).
// Quoting: '"' and '\'' each open and close a span of their own kind (the two
// kinds are tracked independently, so a single quote inside a double-quoted
// span opens a single-quoted one); a backslash makes the next character
// literal (a quote, a ';' or whitespace); two backslashes give nothing. The
// quotes and backslashes are dropped unless `keepQuotes`. Quote pairs with
// nothing between them give no argument; a command line that yields no
// character at all (such as the empty one after a trailing ';') holds one ""
// argument. `lines` is emptied first; a null or empty text, or one without a
// character other than whitespace, quotes, backslashes and ';', gives no
// command line.
// Error (context "parse", `lines` left empty): a text that ends inside a
// quote or after a backslash, code = 1 (open double quote) + 2 (open single
// quote) + 4 (final backslash) as they apply, message "The command line was
// not finished after an open quote".
void parse(ErrorChain& err, CommandLineList& lines, const char* text, bool keepQuotes);

// Splits `text` as parse does (keepQuotes = the low 8 bits of `flags`) and
// requires exactly one command line: its arguments are moved into an empty
// `args`, or appended (shared) after the entries already there. A null or
// empty text succeeds without touching `args`. Errors: a parse error
// unchanged; no command line or more than one: -1 "There are multiple input
// command lines." (context "separateSingle"). `args` is unchanged on error.
void separateSingle(ErrorChain& err, const char* text, CommandLineArgs& args, int32_t flags);
