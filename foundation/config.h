// Configuration systems: key/value stores with an optional comment per key,
// loaded from and saved to a place of their own, and a manager that stacks
// several of them.
//
//  - IniConfigSystem keeps the pairs of a simple INI-like text file in memory.
//  - EnvConfigSystem maps keys to the process environment.
//  - ConfigurationManager stacks systems in the order added: a read takes the
//    first system with a non-empty value, a write goes to all of them, load
//    and save run over all of them with their errors joined into one chain.
//
// The usage-tracking consent settings are kept this way: an INI file with the
// environment behind it.
//
// The INI format, as read and written:
//  - 8-bit text; lines end with a line feed; a carriage return before it and
//    blanks around a line are ignored on reading.
//  - Comment lines start with ';' and belong to the next key line; a blank
//    line or a section line in between detaches them.
//  - Key lines are key=value: the key holds no ';', blank, tab, carriage
//    return or line feed; the value is not empty and holds no line feed.
//  - Section lines ([name]) are accepted and ignored (all keys share one
//    table); the writer writes none.
//  - Written files hold, per key: its comment lines ("; " and one line of the
//    comment each), then key=value, then an empty line. Keys are written in
//    the bucket order of the key table (StringHashMap), which is the file's
//    order.
//
// Configuration objects are used by one thread at a time. EnvConfigSystem
// changes the process environment, which all threads share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/refstring.h"

class PStream;

// getFlags bit: the contents changed since the last load or save.
constexpr uint32_t kConfigModified = 0x1;

// Types of ConfigurationManager::addSystem.
constexpr int32_t kConfigTypeIni = 1;
constexpr int32_t kConfigTypeEnvironment = 3;

class ConfigurationSystem {
public:
    virtual ~ConfigurationSystem() = default;

    // The value of `key`; null when absent.
    virtual RefString getValue(const char* key) = 0;
    // The comment of `key`; null when absent or when the key has none.
    virtual RefString getComment(const char* key) = 0;
    // Sets (or, as each system says, removes) the value of `key`.
    [[nodiscard]] virtual bool setValue(const char* key, const char* value, ErrorChain& err) = 0;
    // Sets or removes the comment of `key`.
    [[nodiscard]] virtual bool setComment(const char* key, const char* comment, ErrorChain& err) = 0;
    // Reads the system's contents from `path`.
    [[nodiscard]] virtual bool load(const char* path, ErrorChain& err) = 0;
    // Writes the system's contents to `path`.
    [[nodiscard]] virtual bool save(const char* path, ErrorChain& err) = 0;
    // kConfigModified when changed since the last load or successful save.
    virtual uint32_t getFlags() = 0;
    // Drops the contents.
    virtual void clear() = 0;
};

// The process environment as a configuration system.
class EnvConfigSystem : public ConfigurationSystem {
public:
    // The variable's value; null for a null or empty key, an unset variable
    // or an empty value.
    RefString getValue(const char* key) override;
    // Always null.
    RefString getComment(const char* key) override;
    // A null or empty key does nothing. A null value unsets the variable;
    // otherwise it is set (overwriting). A failing setenv gives
    // "Failed updating environment" (context "setValue", code = its result).
    [[nodiscard]] bool setValue(const char* key, const char* value, ErrorChain& err) override;
    // setComment, load and save succeed and do nothing.
    [[nodiscard]] bool setComment(const char* key, const char* comment, ErrorChain& err) override;
    [[nodiscard]] bool load(const char* path, ErrorChain& err) override;
    [[nodiscard]] bool save(const char* path, ErrorChain& err) override;
    // Always 0.
    uint32_t getFlags() override;
    // Does nothing.
    void clear() override;
};

// The pairs of an INI file, held in memory.
class IniConfigSystem : public ConfigurationSystem {
public:
    IniConfigSystem();
    ~IniConfigSystem() override;
    IniConfigSystem(const IniConfigSystem&) = delete;
    IniConfigSystem& operator=(const IniConfigSystem&) = delete;

    // A copy of the stored value or comment; null for a null or absent key
    // (and for the comment of a key that has none).
    RefString getValue(const char* key) override;
    RefString getComment(const char* key) override;

    // Errors (context "setValue", code -1), checked in this order:
    //   "The key can not be nullptr or empty string"
    //   "The key can not contain invalid characters" (';', blank, tab, LF, CR)
    //   "The value can not contain new line characters"
    //   "The key \"%s\" could not be read back from the file" (a key that
    //     starts with '[', holds '=' or starts or ends with a vertical tab
    //     or form feed)
    //   "The value of \"%s\" can not consist of blanks only"
    //   "The value of \"%s\" could not be read back from the file" (blanks,
    //     tabs or a CR at either end, which the reader trims)
    // A null or empty value removes the key. A new key, a changed value or a
    // removal marks the system modified; setting the same value does not.
    [[nodiscard]] bool setValue(const char* key, const char* value, ErrorChain& err) override;
    // Errors (context "setComment", code -1):
    //   "The key can not be nullptr or empty string"
    //   "The property does not exist"
    // A non-empty comment (it may hold line feeds) replaces a different one;
    // a null or empty comment removes the stored one. Changes mark the system
    // modified.
    [[nodiscard]] bool setComment(const char* key, const char* comment, ErrorChain& err) override;
    // parseFile(path).
    [[nodiscard]] bool load(const char* path, ErrorChain& err) override;
    // writeFile(path).
    [[nodiscard]] bool save(const char* path, ErrorChain& err) override;
    uint32_t getFlags() override;
    // Drops every entry and marks the system modified.
    void clear() override;

    // Opens `path` for reading and merges it in (parseStream). A null or
    // empty path fails with "Invalid file name!" (context "parseFile", -1);
    // the stream's open error is returned as it is.
    [[nodiscard]] bool parseFile(const char* path, ErrorChain& err);
    // Merges the text of an open stream into the entries (nothing is cleared
    // first). Bad lines are skipped and reported, one link each, the last bad
    // line first (context "parseStream", code -1):
    //   "Empty key on line %d"
    //   "Value of property %s is missing (line %d)"
    //   "The key \"%s\" on line %d contains invalid character!"
    // A read error is returned as it is. Afterwards the system counts as
    // unmodified, also when lines failed.
    [[nodiscard]] bool parseStream(PStream& stream, ErrorChain& err);
    // Writes the entries to `path`: the missing parent directories are
    // created, then the file is replaced as a whole (a temporary file beside
    // it, synced and renamed over it; a symbolic link at `path` is replaced,
    // not followed) and left at mode 0644. A null or empty path fails with
    // "Invalid file name!" (context "writeFile", -1). On failure the old file
    // is untouched and the system stays modified.
    [[nodiscard]] bool writeFile(const char* path, ErrorChain& err);
    // Writes the file text to an open stream in one WriteBuffer call; a short
    // write is an error. Clears the modified mark on success.
    [[nodiscard]] bool writeStream(PStream& stream, ErrorChain& err);

    // The file text writeStream and writeFile write.
    std::string formatText() const;

private:
    struct Entries;
    std::unique_ptr<Entries> entries_;
    uint32_t flags_ = 0;
};

// Joins errors into one new chain holding a copy of every link: the errors
// in list order, each from its head to its cause. Empty errors are skipped;
// an empty list gives an empty chain.
ErrorChain chainErrors(std::span<const ErrorChain> errors);

// A stack of configuration systems; owns them.
class ConfigurationManager {
public:
    ConfigurationManager() = default;
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;
    ~ConfigurationManager() { removeAll(); }

    // Appends a system: kConfigTypeIni with `path` (required), or
    // kConfigTypeEnvironment (the path is kept when given). Nothing is
    // loaded. Errors (context "addSystem", code -1): type 0 "Invalid
    // configuration type"; other types "Unsupported configuration type";
    // an INI system with a null or empty path "Ini configurations require
    // valid path".
    [[nodiscard]] bool addSystem(int32_t type, const char* path, ErrorChain& err);
    // load(path) on every system in order; every failure is kept and all
    // are returned joined (chainErrors).
    [[nodiscard]] bool load(ErrorChain& err);
    // save(path) on every modified system, or on all with `force`; failures
    // joined as for load.
    [[nodiscard]] bool save(bool force, ErrorChain& err);
    // The value of the first system, in the order added, whose value is not
    // null and not empty; null when none has one.
    RefString getValue(const char* key);
    // setValue on every system; where it succeeded and `comment` is not
    // empty, also setComment (its error dropped). setValue failures joined.
    [[nodiscard]] bool setValue(const char* key, const char* value, const char* comment, ErrorChain& err);
    // Deletes every system, leaving the manager empty.
    void removeAll();

    // The systems in the order added (for inspection).
    size_t systemCount() const { return entries_.size(); }
    ConfigurationSystem* system(size_t index) const { return entries_[index].system.get(); }

private:
    struct ConfigurationEntry {
        int32_t type;
        std::unique_ptr<ConfigurationSystem> system;
        RefString path;
    };
    std::vector<ConfigurationEntry> entries_;
};
