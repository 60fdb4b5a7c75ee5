// The installer's variable store: named text values that the installation
// description declares, that fields, buttons, triggers and run actions read
// and write, and that every condition and text of the description refers to
// in square brackets ("[NAME]") or, in recalculated expressions, with a
// dollar sign ("$NAME").
//
// Each Installer owns one VariableManager. The main store has the alias
// "HostInstallation"; every embedded (component) installation has a store of
// its own, registered in the main store, so that "alias/NAME" reaches it.
// Names the store does not hold itself are answered by the environment ("$"
// names) and by the PredefinedVariablesCallback, which the Installer
// implements; the callback is asked before the store's own table, so a
// predefined name hides a variable of the same name.
//
// Besides its value a variable keeps a default value (restored by a reset)
// and an expression (re-expanded by recalculation). Variables flagged
// Recalculate are re-expanded, dependencies first, whenever a variable the
// store already holds is written; bulk loads suspend that with
// setRecalculationEnabled(false) and recalculate once at the end.
//
// Threads: the store is shared by the UI thread and the installing workers.
// One recursive mutex guards the table, the recalculation and the condition
// buffer; every public operation takes it, and the callback is called with it
// held. Values are RefStrings (atomic counts), so a value copied out stays
// valid after the mutex is released. Reads and writes of the process
// environment go through processEnvironmentMutex(), because setenv races with
// getenv on other threads.
//
// Nothing here throws on bad input: reads answer NotFound, writes answer -1,
// and warnings go to the store's console (none without one).
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "foundation/console.h"
#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/hash_map.h"
#include "foundation/refstring.h"

// Bits of VariableRecord::flags (and of the flags argument of setVariable).
struct VariableFlags {
    enum : int32_t {
        // The value is re-expanded from `expression` whenever another variable
        // that the store already holds is written.
        Recalculate = 0x1,
        // Runs of path separators in value, expression and default are kept.
        Verbatim = 0x2,
        // Excluded from the action log and the answers file.
        Temporary = 0x4,
        // Only in the flags argument of setVariable: an existing variable keeps
        // its own flags. Never stored.
        KeepFlags = 0x10000,
    };
};

// Limits of the stored texts. Longer names, expressions and default values
// are cut; values are never cut when set.
constexpr int32_t kVariableNameMax = 1023;        // characters of a name
constexpr int32_t kVariableTextMax = 1559;        // characters of an expression or default
constexpr int32_t kVariableValueBufferSize = 1560;  // bytes of one substituted value (bracket form)
constexpr int32_t kDollarValueBufferSize = 1024;    // bytes of one substituted value (dollar form)
constexpr int32_t kVariableStringBufferSize = 6240;  // bytes through which getValueString reads answered values

// One variable. Copies share the texts (RefString), so copying a record is
// cheap; `name`, `expression` and `defaultValue` are never longer than the
// limits above.
struct VariableRecord {
    int32_t flags = 0;        // VariableFlags bits (never KeepFlags)
    RefString name;           // at most kVariableNameMax characters
    RefString value;          // current value; a null handle is the empty value
    RefString expression;     // re-expanded by recalculation; at most kVariableTextMax characters
    RefString defaultValue;   // restored by a reset; at most kVariableTextMax characters
};

// The result of every read operation.
enum class VariableLookupResult : int32_t {
    FoundInEmbedded = 0,  // "alias/name" and the embedded store "alias" holds the name
    Answered = 1,         // the environment, the callback, or a "?name" query answered
    NotFound = 2,         // nobody knows the name (also a null or empty name)
    FoundOwn = 3,         // this store holds the variable
};

// True for FoundInEmbedded and FoundOwn: a declared variable of this or an
// embedded store, not a predefined or environment name.
constexpr bool isDeclaredVariable(VariableLookupResult result) noexcept {
    return result == VariableLookupResult::FoundInEmbedded || result == VariableLookupResult::FoundOwn;
}

// Answers predefined names (implemented by the Installer).
class PredefinedVariablesCallback {
public:
    virtual ~PredefinedVariablesCallback() = default;
    // 1 when `name` is predefined: its value is written into `buffer` (when
    // not null) as at most size - 1 characters and terminated. 2 when the name
    // is not predefined. Called with the store's mutex held.
    virtual int32_t getPredefinedVariable(const char* name, char* buffer, int32_t size) = 0;
};

// The lock that serialises every read and write of the process environment
// the store makes (getenv/setenv are not safe against each other).
std::mutex& processEnvironmentMutex();

class VariableManager {
public:
    using Table = StringHashMap<VariableRecord>;

    // An empty store: no alias, no embedded stores, no callback, no console,
    // recalculation enabled, a 2048-byte condition buffer.
    VariableManager();
    VariableManager(const VariableManager&) = delete;
    VariableManager& operator=(const VariableManager&) = delete;
    // Releases the table and the alias; the embedded stores, the callback and
    // the console are not owned and are left alone.
    ~VariableManager();

    // ----------------------------------------------------------- wiring

    // Copies `alias` and stores the callback and console (either may be
    // null). A null or empty alias fails with "Failed because variable
    // manager's alias is nullptr or empty" (context "init", code -1) and
    // changes nothing.
    [[nodiscard]] bool init(const char* alias, PredefinedVariablesCallback* callback, PConsole* console,
                            ErrorChain& err);

    // Takes `other`'s alias and a copy of its table (values shared), then
    // stores callback and console. Embedded stores and the frozen state are
    // not copied. Used when an uninstaller takes over an installer's
    // variables.
    void copyFrom(VariableManager& other, PredefinedVariablesCallback* callback, PConsole* console);

    // Registers an embedded store (not owned; it must outlive this store, as
    // there is no removal). Fails (context "addEmbeddedVariableManager", code
    // -1) when its alias is null or empty, or equals the alias of a store
    // already registered.
    [[nodiscard]] bool addEmbeddedVariableManager(VariableManager* embedded, ErrorChain& err);

    // The first registered store whose alias equals `alias` exactly; with a
    // null alias the first whose alias is null or empty; null when none.
    VariableManager* findEmbeddedManager(const char* alias);

    const RefString& alias() const noexcept { return alias_; }
    PredefinedVariablesCallback* callback() const noexcept { return predefined_; }
    PConsole* console() const noexcept { return console_; }

    // ----------------------------------------------------------- reading
    // Buffers may be null; `size` counts the NUL. A value longer than
    // size - 1 characters is cut. On NotFound the buffer is left as it was,
    // except for an undefined "$NAME", which writes "".

    // Resolves `name` in this order: "?name" (defined-and-not-empty query,
    // always Answered, "1" or "0"), "name:start:length" (getSubstring),
    // "alias/name" (an embedded store), "$NAME" (the environment; unset or
    // empty is NotFound with a warning), the callback, the own table. With
    // `record` a found variable's whole record is copied into it.
    VariableLookupResult lookup(const char* name, char* buffer, int32_t size, VariableRecord* record = nullptr);

    // lookup() without a record copy.
    VariableLookupResult getValue(const char* name, char* buffer, int32_t size);

    // As lookup(); a declared variable's value is shared (no copy, no limit);
    // an answered value is read through a 6240-byte buffer. `out` is left
    // unchanged on NotFound.
    VariableLookupResult getValueString(const char* name, RefString& out);

    // As lookup(), but a declared variable gives its default value. NotFound
    // for a null name or buffer.
    VariableLookupResult getDefaultValue(const char* name, char* buffer, int32_t size);

    // `out` becomes a copy of the table (keys and records copied, values
    // shared), taken under the mutex.
    void copyTable(Table& out);

    // Logs a heading and one line per variable, in bucket order, on the
    // console; nothing without one. The value (and default) of a name given
    // to maskInDump is shown as "********".
    void dumpVariables();

    // Marks `name` (exact spelling) as a secret whose value dumpVariables
    // never shows (the variable of a password field). Kept by copyFrom.
    void maskInDump(const char* name);
    // Replaces in `text` each occurrence of the current value of a variable
    // given to maskInDump with "********": for log lines that carry texts
    // expanded from the description (a program's command line).
    void maskSecrets(std::string& text);

    // ----------------------------------------------------------- writing

    // Declares or changes a variable; null texts leave the field as it is (a
    // new variable gets "" and its default as value). Answers 0 when a
    // record was written, -1 otherwise: null or empty name, a predefined
    // name or "?" form (nothing changes), a "$NAME" (the environment variable
    // is set to the value, else the default, else "", and the answer is -1
    // all the same). "alias/NAME" with a registered alias writes there.
    // Writing an existing variable clears its Recalculate flag unless
    // `flags` has it, then recalculates the other Recalculate variables.
    int32_t setVariable(const char* name, const char* value, const char* expression, int32_t flags,
                        const char* defaultValue);

    // setVariable(name, null, null, KeepFlags, defaultValue).
    int32_t declareVariable(const char* name, const char* defaultValue);

    // setVariable(name, value, null, KeepFlags, null).
    int32_t setValue(const char* name, const char* value);

    // Sets from an assignment text "[NAME]='value'" (a button action): the
    // name between the first '[' and the last ']', the value between the
    // first and the last single quote. -1 for a null or empty text, when a
    // closing character stands before its opening one, or as setVariable.
    int32_t setFromAssignment(const char* text);

    // Modes of refreshVariable.
    static constexpr int32_t kRefreshRecalculate = 1;
    static constexpr int32_t kRefreshReset = 2;

    // Mode 2 restores the default value; any other mode re-expands the
    // expression (dollar form) and sets Recalculate for mode 1, clears it
    // otherwise. Dependants are not recalculated. 0 when a declared variable
    // (own or embedded) was written, -1 otherwise.
    int32_t refreshVariable(const char* name, int32_t mode);

    // Re-expands every Recalculate variable except the one named like
    // `changed` (when given), dependencies first. Nothing while frozen. A
    // failed expansion keeps the variable's previous value.
    void recalculateVariables(const VariableRecord* changed);

    // false suspends recalculation (bulk loads), true resumes it; resuming
    // recalculates nothing by itself.
    void setRecalculationEnabled(bool enabled);
    bool isRecalculationEnabled();

    // ----------------------------------------------------------- expansion

    // Replaces every "[name]" reference in `text` by its value (at most 1559
    // characters each). An undefined reference stays as "[name]" with a
    // warning, or, with `emptyOnUndefined`, makes the whole result "" and the
    // answer 0. The buffer (may be null) receives at most size - 1
    // characters and a NUL. Answers the size the whole result needs, its NUL
    // included (so the caller can grow and expand again); 0 for a null or
    // empty text.
    int32_t expandVariables(const char* text, char* out, int32_t size, bool emptyOnUndefined);

    // expandVariables into a RefString sized to fit. When the measure is 0
    // the string is left unchanged and 0 is answered.
    int32_t expandToString(const char* text, RefString& out, bool emptyOnUndefined);

    // Replaces every "$name" (name: A-Z a-z 0-9 _ $) in `text` by its value
    // (at most 1023 characters each). false, with the buffer's content
    // unspecified, for a null text or buffer, an undefined or empty name, a
    // name over 1023 characters, or a result that does not fit in `size`.
    bool expandDollarReferences(const char* text, char* out, int32_t size);

    // The "name:start:length" reference form: the name's lookup result, the
    // selected part of its value in `out`. Start and length are empty, a
    // decimal int32, or "#text" (after the first occurrence / up to the next
    // occurrence of text). Invalid modifiers log a warning and select from 0
    // / to the end.
    VariableLookupResult getSubstring(const char* reference, char* out, int32_t size, VariableRecord* record);

    // ----------------------------------------------------------- conditions

    // Expands `condition` (undefined references stay as text) and evaluates
    // it: 1 true, 0 false, -1 not a valid condition (logged as a warning with
    // the unexpanded text). A null or empty condition is 1.
    int32_t evaluateCondition(const char* condition);

private:
    // Where a lookup puts what it finds: the value into `buffer` (cut to
    // size - 1 characters), the record into `record`; with `shared`, a table
    // value is shared into it (sharedSet) instead of copied into the buffer.
    struct LookupTarget {
        char* buffer = nullptr;
        int32_t size = 0;
        VariableRecord* record = nullptr;
        RefString* shared = nullptr;
        bool sharedSet = false;
    };
    VariableLookupResult lookupInto(const char* name, LookupTarget& target);
    VariableManager* findEmbeddedByView(std::string_view alias);
    static void fillRecord(VariableRecord& record, const char* name, const char* value, const char* expression,
                           const char* defaultValue, bool collapse, bool isNew);
    void recalculateLocked(const RefString& changedName);
    void buildDependencies();
    void orderRecalculation(const RefString& changedName);

    Table variables_;
    StringHashMap<uint8_t> maskedNames_;  // names whose values the dump hides
    DynArray<VariableManager*> embeddedManagers_{100};
    RefString alias_;
    PredefinedVariablesCallback* predefined_ = nullptr;
    PConsole* console_ = nullptr;
    bool frozen_ = false;
    DynArray<char> conditionBuffer_{100};
    std::recursive_mutex mutex_;

    // Recalculation scratch, reused between writes. The dependency matrix of
    // the Recalculate variables is rebuilt only when the set of those
    // variables, their expressions or the table layout changed
    // (`layoutVersion_` moves on every such change).
    uint64_t layoutVersion_ = 1;
    uint64_t dependenciesVersion_ = 0;
    DynArray<RefString> recalcNames_{100};   // Recalculate variables in bucket order
    DynArray<uint8_t> recalcDepends_{100};   // n x n: [i * n + j] = i refers to j
    DynArray<int32_t> recalcOrder_{100};     // indexes into recalcNames_, in evaluation order
    uint64_t orderVersion_ = 0;              // layoutVersion_ that recalcOrder_ was computed for
    RefString orderExcluded_;                // the name left out of recalcOrder_
};
