/*
 * Keeps settings in a list of sources, INI files and the process environment, behind one
 * interface. The manager asks the sources in the order they were added and takes the first
 * non-empty value, while a change goes to all of them. An INI source parses its file into a hash
 * table and writes the whole table back; a modified flag, raised by changes and lowered by a load
 * or a successful write, tells the manager whether saving is needed. Setting a value refuses what
 * the parser could not read back, so writer and parser must be changed together. Failures of
 * several sources are gathered into one error chain.
 */
#include "foundation/config.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/durable_file.h"
#include "foundation/hash_map.h"
#include "foundation/paths.h"
#include "foundation/stream.h"

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Text of blanks alone gives an empty view. The result points into the argument, so it is valid no
// longer than that text.
std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// A key may not hold the comment mark, blanks or line ends.
bool keyHasInvalidCharacter(std::string_view key) { return key.find_first_of("; \t\n\r") != std::string_view::npos; }

bool isEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// ---------------------------------------------------------------------------
// EnvConfigSystem

RefString EnvConfigSystem::getValue(const char* key) {
    if (isEmptyText(key)) return {};
    const char* value = std::getenv(key);
    // A variable set to the empty string counts as not set, so the manager goes on to the next
    // source.
    if (isEmptyText(value)) return {};
    return RefString(value);
}

RefString EnvConfigSystem::getComment(const char*) { return {}; }

// An empty key is accepted and ignored here, whereas the INI source reports it as an error.
bool EnvConfigSystem::setValue(const char* key, const char* value, ErrorChain& err) {
    if (isEmptyText(key)) return true;
    // Null removes the variable; an empty string sets it to empty, which getValue then treats as
    // absent. The 1 overwrites an existing value. Both calls fail for a name that contains '='.
    const int result = value == nullptr ? unsetenv(key) : setenv(key, value, 1);
    if (result != 0) {
        makeError(err, "setValue", result, "Failed updating environment");
        return false;
    }
    return true;
}

// The environment has no comments and no file, so these calls succeed without doing anything.
// Flags of 0 mean it never reports itself as modified.
bool EnvConfigSystem::setComment(const char*, const char*, ErrorChain&) { return true; }
bool EnvConfigSystem::load(const char*, ErrorChain&) { return true; }
bool EnvConfigSystem::save(const char*, ErrorChain&) { return true; }
uint32_t EnvConfigSystem::getFlags() { return 0; }
void EnvConfigSystem::clear() {}

// ---------------------------------------------------------------------------
// IniConfigSystem

struct IniConfigSystem::Entries {
    struct Entry {
        RefString value;
        RefString comment;  // null when the key has none
    };
    // 16 buckets, neighbourhood 4, loads 0.25 and 0.8, minimum capacity 10:
    // the table's defaults. Its bucket order is the file's order.
    StringHashMap<Entry> map;
};

IniConfigSystem::IniConfigSystem() : entries_(std::make_unique<Entries>()) {}
// Defined here because unique_ptr needs the complete Entries type to delete it, and the header
// does not have it.
IniConfigSystem::~IniConfigSystem() = default;

RefString IniConfigSystem::getValue(const char* key) {
    if (key == nullptr) return {};
    const Entries::Entry* entry = entries_->map.get(key);
    return entry ? entry->value : RefString();
}

RefString IniConfigSystem::getComment(const char* key) {
    if (key == nullptr) return {};
    const Entries::Entry* entry = entries_->map.get(key);
    return entry ? entry->comment : RefString();
}

// All checks come before the first change, so a refused call leaves table and flag as they were. A
// null or empty value deletes the key together with its comment, since both are held in one entry.
bool IniConfigSystem::setValue(const char* key, const char* value, ErrorChain& err) {
    if (isEmptyText(key)) {
        makeError(err, "setValue", -1, "The key can not be nullptr or empty string");
        return false;
    }
    if (keyHasInvalidCharacter(key)) {
        makeError(err, "setValue", -1, "The key can not contain invalid characters");
        return false;
    }
    if (value != nullptr && std::strchr(value, '\n') != nullptr) {
        makeError(err, "setValue", -1, "The value can not contain new line characters");
        return false;
    }
    // What the file could not give back: a key that reads as a section
    // header or splits at its own '=', a key that trimming changes, and a
    // value of blanks only (read back as missing, which fails the load).
    const std::string_view keyText(key);
    // front() needs the non-empty key ensured above. The trim comparison catches a vertical tab or
    // form feed at either end, which the character check before it does not cover.
    if (keyText.front() == '[' || keyText.find('=') != std::string_view::npos || trim(keyText) != keyText) {
        makeError(err, "setValue", -1, "The key \"%s\" could not be read back from the file", key);
        return false;
    }
    if (!isEmptyText(value) && trim(value).empty()) {
        makeError(err, "setValue", -1, "The value of \"%s\" can not consist of blanks only", key);
        return false;
    }
    // The reader trims every line: blanks (or a CR) at either end of a value
    // would not come back.
    if (!isEmptyText(value) && trim(value) != std::string_view(value)) {
        makeError(err, "setValue", -1, "The value of \"%s\" could not be read back from the file", key);
        return false;
    }
    if (isEmptyText(value)) {
        entries_->map.erase(key);
        // Raised even when the key was not in the table.
        flags_ |= kConfigModified;
        return true;
    }
    if (Entries::Entry* entry = entries_->map.get(key)) {
        // Writing the same value again leaves the flag alone and so causes no rewrite of the file.
        if (entry->value.view() != value) {
            entry->value = value;
            flags_ |= kConfigModified;
        }
        return true;
    }
    entries_->map.findOrInsert(key, Entries::Entry{RefString(value), RefString()});
    flags_ |= kConfigModified;
    return true;
}

// A comment can be attached to an existing key only, so the value has to be set first. A null or
// empty comment removes the present one, and the flag is raised only when something changes.
bool IniConfigSystem::setComment(const char* key, const char* comment, ErrorChain& err) {
    if (isEmptyText(key)) {
        makeError(err, "setComment", -1, "The key can not be nullptr or empty string");
        return false;
    }
    Entries::Entry* entry = entries_->map.get(key);
    if (entry == nullptr) {
        makeError(err, "setComment", -1, "The property does not exist");
        return false;
    }
    if (!isEmptyText(comment)) {
        if (entry->comment.isNull() || entry->comment.view() != comment) {
            entry->comment = comment;
            flags_ |= kConfigModified;
        }
    } else if (!entry->comment.empty()) {
        entry->comment.release();
        flags_ |= kConfigModified;
    }
    return true;
}

bool IniConfigSystem::load(const char* path, ErrorChain& err) { return parseFile(path, err); }
bool IniConfigSystem::save(const char* path, ErrorChain& err) { return writeFile(path, err); }
uint32_t IniConfigSystem::getFlags() { return flags_; }

void IniConfigSystem::clear() {
    entries_->map.reset();
    // The emptied table counts as a change: the next save writes an empty file unless a load
    // lowers the flag first.
    flags_ |= kConfigModified;
}

bool IniConfigSystem::parseFile(const char* path, ErrorChain& err) {
    if (isEmptyText(path)) {
        makeError(err, "parseFile", -1, "Invalid file name!");
        return false;
    }
    PFileStream file;
    if (!file.OpenEx(path, kStreamAccessRead, 1, 0, err)) return false;
    // The parse result is held back so that the file is closed on both outcomes; `err` then
    // carries the parse errors and not one from closing.
    const bool parsed = parseStream(file, err);
    ErrorChain closeError;
    (void)file.Close(closeError);  // read-only: nothing is lost when close fails
    return parsed;
}

// Reads the whole text, then handles it line by line. Bad lines are collected as errors while the
// good ones are still stored, so after a false answer the table can hold new values. The table is
// not emptied first: keys that the text does not mention keep what they had.
bool IniConfigSystem::parseStream(PStream& stream, ErrorChain& err) {
    std::string text;
    if (!readTextStream(stream, text, err)) return false;

    ErrorChain lineErrors;
    std::string pendingComment;
    std::string_view rest(text);
    int32_t lineNumber = 0;
    // The piece after the last line feed is handled as a line too, so a final line without one is
    // not lost. "a=1\n" gives two lines, the second empty.
    for (bool more = true; more;) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end == std::string_view::npos) {
            more = false;
        } else {
            rest.remove_prefix(end + 1);
        }
        ++lineNumber;
        line = trim(line);

        if (line.empty()) {
            // A blank line separates a comment from the key below it, so a heading at the top of a
            // file is not taken for the comment of the first key.
            pendingComment.clear();
            continue;
        }
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            pendingComment.clear();  // a section detaches the comment; keys share one table
            continue;
        }
        if (line.front() == ';') {
            // Successive comment lines form one comment joined by line feeds, which formatText
            // splits again.
            if (!pendingComment.empty()) pendingComment += '\n';
            pendingComment += trim(line.substr(1));
            continue;
        }

        const size_t equals = line.find('=');
        const std::string key(trim(line.substr(0, equals)));
        // The first '=' divides the line: "a = b = c" gives key "a" and value "b = c". A line
        // without one is all key and is reported below for its empty value.
        const std::string value(equals == std::string_view::npos ? std::string_view() : trim(line.substr(equals + 1)));
        // A bad line is skipped; its pending comment stays for the next line.
        if (key.empty()) {
            pushError(lineErrors, "parseStream", -1, "Empty key on line %d", lineNumber);
            continue;
        }
        if (value.empty()) {
            pushError(lineErrors, "parseStream", -1, "Value of property %s is missing (line %d)", key.c_str(),
                      lineNumber);
            continue;
        }
        if (keyHasInvalidCharacter(key)) {
            pushError(lineErrors, "parseStream", -1, "The key \"%s\" on line %d contains invalid character!",
                      key.c_str(), lineNumber);
            continue;
        }
        // Finds the entry or creates it, so the last of several lines with the same key sets the
        // value. An earlier comment stays unless the later line brings its own.
        Entries::Entry& entry = entries_->map[key];
        entry.value = RefString(std::string_view(value));
        if (!pendingComment.empty()) {
            entry.comment = RefString(std::string_view(pendingComment));
            pendingComment.clear();
        }
    }

    // Lowered before the errors are looked at: a load with bad lines also counts as unmodified,
    // and an unforced save then leaves the file alone.
    flags_ &= ~kConfigModified;
    if (lineErrors) {
        err = std::move(lineErrors);
        return false;
    }
    return true;
}

// Writes each entry as its comment lines, "key=value" and a blank line. A comment "a\n\nb" comes
// out as "; a" and "; b", because empty lines inside it are passed over.
std::string IniConfigSystem::formatText() const {
    std::string text;
    text.reserve(1024);
    for (const auto& entry : entries_->map) {
        std::string_view comment = entry.value().comment.view();
        if (!comment.empty()) {
            // "; " and the non-empty lines joined by "\n; ": a comment of
            // line feeds alone still writes its one "; " line.
            text += "; ";
            bool firstLine = true;
            while (!comment.empty()) {
                const size_t end = comment.find('\n');
                const std::string_view line = comment.substr(0, end);
                // Moves on past the line feed before the empty-line test, so that `continue`
                // cannot loop on the same piece.
                comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
                if (line.empty()) continue;
                if (!firstLine) text += "\n; ";
                text += line;
                firstLine = false;
            }
            text += '\n';
        }
        text += entry.keyView();
        text += '=';
        text += entry.value().value.view();
        text += "\n\n";
    }
    return text;
}

bool IniConfigSystem::writeStream(PStream& stream, ErrorChain& err) {
    const std::string text = formatText();
    // The flag is lowered after the write has succeeded, so a failed one leaves the changes marked
    // as unsaved.
    if (!stream.WriteBuffer(text.c_str(), err)) return false;
    flags_ &= ~kConfigModified;
    return true;
}

bool IniConfigSystem::writeFile(const char* path, ErrorChain& err) {
    if (isEmptyText(path)) {
        makeError(err, "writeFile", -1, "Invalid file name!");
        return false;
    }
    // The directory must exist first, because the temporary file is created in it as well.
    if (!createParentPath(path, err)) return false;
    // The whole file is replaced in one step: a temporary file beside it,
    // synced, renamed over it. A reader sees the old or the new settings,
    // never a half-written file, and a symbolic link planted at the path is
    // replaced instead of followed.
    if (!writeFileDurably(path, formatText(), 0644, err)) return false;
    flags_ &= ~kConfigModified;
    return true;
}

// ---------------------------------------------------------------------------
// chainErrors and ConfigurationManager

ErrorChain chainErrors(std::span<const ErrorChain> errors) {
    ErrorChain joined;
    // copyErrorChain prepends, so walk the list from its end.
    for (size_t i = errors.size(); i-- > 0;) {
        if (errors[i]) copyErrorChain(joined, errors[i]);
    }
    return joined;
}

// The order of these calls sets the precedence in getValue. A refused type or path leaves the list
// unchanged, and a source added here holds no file contents until load is called.
bool ConfigurationManager::addSystem(int32_t type, const char* path, ErrorChain& err) {
    std::unique_ptr<ConfigurationSystem> system;
    switch (type) {
        case 0:
            makeError(err, "addSystem", -1, "Invalid configuration type");
            return false;
        case kConfigTypeIni:
            if (isEmptyText(path)) {
                makeError(err, "addSystem", -1, "Ini configurations require valid path");
                return false;
            }
            system = std::make_unique<IniConfigSystem>();
            break;
        case kConfigTypeEnvironment:
            system = std::make_unique<EnvConfigSystem>();
            break;
        default:
            makeError(err, "addSystem", -1, "Unsupported configuration type");
            return false;
    }
    // The path may be null for the environment, whose load and save ignore it.
    entries_.push_back(ConfigurationEntry{type, std::move(system), RefString(path)});
    return true;
}

bool ConfigurationManager::load(ErrorChain& err) {
    std::vector<ErrorChain> failures;
    // One source that fails does not keep the others from loading; its errors are set aside and
    // joined at the end.
    for (ConfigurationEntry& entry : entries_) {
        ErrorChain failure;
        if (!entry.system->load(entry.path.data(), failure)) failures.push_back(std::move(failure));
    }
    if (failures.empty()) return true;
    err = chainErrors(failures);
    return false;
}

bool ConfigurationManager::save(bool force, ErrorChain& err) {
    std::vector<ErrorChain> failures;
    for (ConfigurationEntry& entry : entries_) {
        // Without `force`, sources that report no change are skipped. The environment always falls
        // under this, and forcing it does no harm as its save does nothing.
        if (!force && (entry.system->getFlags() & kConfigModified) == 0) continue;
        ErrorChain failure;
        if (!entry.system->save(entry.path.data(), failure)) failures.push_back(std::move(failure));
    }
    if (failures.empty()) return true;
    err = chainErrors(failures);
    return false;
}

RefString ConfigurationManager::getValue(const char* key) {
    for (ConfigurationEntry& entry : entries_) {
        RefString value = entry.system->getValue(key);
        // An empty answer means not found, so a later source can supply the key.
        if (!value.empty()) return value;
    }
    return {};
}

// Each source is tried even after another has refused, and nothing is rolled back: on a false
// answer some may already hold the new value.
bool ConfigurationManager::setValue(const char* key, const char* value, const char* comment, ErrorChain& err) {
    std::vector<ErrorChain> failures;
    for (ConfigurationEntry& entry : entries_) {
        ErrorChain failure;
        if (!entry.system->setValue(key, value, failure)) {
            failures.push_back(std::move(failure));
            continue;
        }
        if (!isEmptyText(comment)) {
            // The comment is secondary, so its error does not fail the call. It occurs, for
            // example, when an empty value has just deleted the key from an INI source and there
            // is no entry left to carry a comment.
            ErrorChain dropped;
            (void)entry.system->setComment(key, comment, dropped);
        }
    }
    if (failures.empty()) return true;
    err = chainErrors(failures);
    return false;
}

// Destroys the sources without saving them; changes not yet written to an INI file are lost.
void ConfigurationManager::removeAll() { entries_.clear(); }
