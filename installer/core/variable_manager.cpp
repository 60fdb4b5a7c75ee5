// The variable store: wiring, lookup, writes, recalculation and the dump.
// The expansion forms and the condition entry point live in
// variable_expansion.cpp.
#include "installer/core/variable_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "installer/core/variable_manager_internal.h"

// Holds the named variables of one installation, answers lookups from several sources and updates
// dependent variables after a write. The readers share lookupInto, whose order of branches decides
// which source wins, and setVariable uses it to find out whether a name may be written. Changing
// an existing record triggers recalculation, whose cached dependencies and order stay valid only
// while layoutVersion_ is unchanged. Nested calls take the store's recursive mutex again; access
// to the process environment has a separate mutex shared by all stores, taken after the store's
// own.
std::mutex& processEnvironmentMutex() {
    // Local to the function, so it exists at the first call even if that comes from the
    // initialisation of another static object.
    static std::mutex mutex;
    return mutex;
}

namespace variable_detail {

void copyOut(char* buffer, int32_t size, std::string_view text) noexcept {
    // Lookups without a buffer, such as the probe in setVariable, rely on this doing nothing.
    if (buffer == nullptr || size <= 0) return;
    const size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    // memmove, because the text may be a part of the buffer itself.
    if (length > 0) std::memmove(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace variable_detail

using variable_detail::copyOut;

namespace {

bool isSeparator(char c) noexcept { return c == '/' || c == '\\'; }

// Collapses runs of '/' and '\' to their last character; copies the text
// only when it holds such a run.
void collapseRuns(RefString& text) {
    const std::string_view view = text.view();
    bool hasRun = false;
    for (size_t i = 0; i + 1 < view.size(); ++i) {
        if (isSeparator(view[i]) && isSeparator(view[i + 1])) {
            hasRun = true;
            break;
        }
    }
    if (!hasRun) return;
    char* data = text.mutableData();
    if (data == nullptr) return;
    collapseSeparators(data);
    text.setLength(-1);
}

// The key under which a name is stored: its first kVariableNameMax characters.
std::string_view tableKey(const char* name) noexcept {
    // The key points into `name` and is valid only as long as that string.
    std::string_view key(name);
    return key.substr(0, std::min(key.size(), static_cast<size_t>(kVariableNameMax)));
}

// Such a store is listed as "Main" by dumpVariables, and its names are printed without an alias
// prefix.
bool isMainAlias(const RefString& alias) noexcept { return alias.empty() || alias == "HostInstallation"; }

}  // namespace

// ---------------------------------------------------------------- wiring

VariableManager::VariableManager() { conditionBuffer_.resize(kConditionBufferStep, true); }

VariableManager::~VariableManager() = default;

bool VariableManager::init(const char* alias, PredefinedVariablesCallback* callback, PConsole* console,
                           ErrorChain& err) {
    // The alias is the prefix by which another store finds this one, so an empty one is refused;
    // on failure the earlier alias, callback and console stay in place.
    if (alias == nullptr || alias[0] == '\0') {
        makeError(err, "init", -1, "Failed because variable manager's alias is nullptr or empty");
        return false;
    }
    std::lock_guard lock(mutex_);
    alias_ = RefString(alias);
    predefined_ = callback;
    console_ = console;
    return true;
}

void VariableManager::copyFrom(VariableManager& other, PredefinedVariablesCallback* callback, PConsole* console) {
    // Copying a store onto itself only replaces the callback and the console. Embedded stores and
    // the frozen state are not taken over from `other`.
    if (&other != this) {
        // Locks both stores in one step, so two stores that copy from each other at the same time
        // cannot deadlock.
        std::scoped_lock lock(mutex_, other.mutex_);
        alias_ = other.alias_;
        variables_ = other.variables_;
        maskedNames_ = other.maskedNames_;
        // The table was replaced, so the cached dependencies and order no longer describe it.
        ++layoutVersion_;
    }
    std::lock_guard lock(mutex_);
    predefined_ = callback;
    console_ = console;
}

bool VariableManager::addEmbeddedVariableManager(VariableManager* embedded, ErrorChain& err) {
    // The embedded store must have its alias before it is added here, since names are matched
    // against that alias.
    if (embedded == nullptr || embedded->alias_.empty()) {
        makeError(err, "addEmbeddedVariableManager", -1,
                  "Failed adding an embedded variable manager, because it has empty alias");
        return false;
    }
    std::lock_guard lock(mutex_);
    // findEmbeddedByView returns the first match, so a second store with the same alias could not
    // be reached.
    if (findEmbeddedByView(embedded->alias_.view()) != nullptr) {
        makeError(err, "addEmbeddedVariableManager", -1,
                  "Failed adding an embedded variable manager, because a manager with the same alias already "
                  "embedded");
        return false;
    }
    // The pointer itself is kept and later lookups call through it, so the embedded store must
    // live as long as this one uses it.
    embeddedManagers_.append(embedded);
    return true;
}

VariableManager* VariableManager::findEmbeddedByView(std::string_view alias) {
    // Takes no lock of its own: the callers hold the mutex already. The comparison respects case.
    for (VariableManager* manager : embeddedManagers_) {
        if (manager->alias_.view() == alias) return manager;
    }
    return nullptr;
}

VariableManager* VariableManager::findEmbeddedManager(const char* alias) {
    std::lock_guard lock(mutex_);
    if (alias == nullptr) {
        for (VariableManager* manager : embeddedManagers_) {
            if (manager->alias_.empty()) return manager;
        }
        return nullptr;
    }
    return findEmbeddedByView(alias);
}

// ---------------------------------------------------------------- reading

VariableLookupResult VariableManager::lookupInto(const char* name, LookupTarget& target) {
    if (name == nullptr || name[0] == '\0') return VariableLookupResult::NotFound;
    std::lock_guard lock(mutex_);

    if (name[0] == '?') {
        if (name[1] == '\0') return VariableLookupResult::NotFound;
        if (name[1] == '?') {
            // A query of a query: "?rest" is always answered with "1" or "0"
            // (both not empty) unless it is "?" alone. Answered here without
            // recursion, so a name of many '?' cannot exhaust the stack.
            if (target.buffer != nullptr && target.size >= 2) copyOut(target.buffer, target.size, name[2] != '\0' ? "1" : "0");
            return VariableLookupResult::Answered;
        }
        // The answer needs one digit and a terminator. With less room the inner lookup is skipped,
        // since nobody would see its outcome.
        if (target.buffer != nullptr && target.size >= 2) {
            char value[kVariableValueBufferSize];
            value[0] = '\0';
            LookupTarget inner{value, sizeof value};
            // The next character is not '?', so this call cannot come back to the query branch and
            // goes only one level deep.
            const VariableLookupResult result = lookupInto(name + 1, inner);
            value[sizeof value - 1] = '\0';
            // "1" means found and not empty. An undefined name thus gives the answer "0" and not
            // NotFound.
            copyOut(target.buffer, target.size, result != VariableLookupResult::NotFound && value[0] != '\0' ? "1" : "0");
        }
        return VariableLookupResult::Answered;
    }

    // Tested before the slash and the '$', so the modifiers are split off first: "A/B:0:3" goes to
    // getSubstring, which looks up "A/B" and then cuts the value.
    if (std::strchr(name, ':') != nullptr) return getSubstring(name, target.buffer, target.size, target.record);

    if (const char* slash = std::strchr(name, '/'); slash != nullptr && slash != name && slash[1] != '\0') {
        VariableManager* embedded = findEmbeddedByView(std::string_view(name, static_cast<size_t>(slash - name)));
        // A miss in the embedded store is not final: the full name, slash included, goes on to the
        // sources below. The embedded store's mutex is taken while this one's is held, so locks
        // run from the outer store inwards.
        if (embedded != nullptr && embedded->lookupInto(slash + 1, target) != VariableLookupResult::NotFound) {
            return VariableLookupResult::FoundInEmbedded;
        }
    }

    if (name[0] == '$') {
        {
            // The pointer from getenv may become invalid once the environment changes, so the text
            // is copied before the mutex is released.
            std::lock_guard environmentLock(processEnvironmentMutex());
            const char* value = std::getenv(name + 1);
            // An environment variable that is set but empty is treated like one that is not
            // defined.
            if (value != nullptr && value[0] != '\0') {
                copyOut(target.buffer, target.size, value);
                return VariableLookupResult::Answered;
            }
        }
        copyOut(target.buffer, target.size, "");
        if (console_ != nullptr) console_->Print("WARNING: Environment variable \"%s\" is not defined!", name + 1);
        return VariableLookupResult::NotFound;
    }

    // The callback answers 2 for a name it does not provide; any other result ends the lookup. It
    // is asked before the table, so a predefined name hides a stored variable of the same name.
    if (predefined_ != nullptr && predefined_->getPredefinedVariable(name, target.buffer, target.size) != 2) {
        return VariableLookupResult::Answered;
    }

    const VariableRecord* record = variables_.get(tableKey(name));
    if (record == nullptr) return VariableLookupResult::NotFound;
    if (target.record != nullptr) *target.record = *record;
    if (target.shared != nullptr) {
        *target.shared = record->value;
        // Tells getValueString that the answer lies in the shared string and not in the buffer.
        // Lookups that end in an earlier branch leave the flag unset.
        target.sharedSet = true;
    } else {
        copyOut(target.buffer, target.size, record->value.view());
    }
    return VariableLookupResult::FoundOwn;
}

VariableLookupResult VariableManager::lookup(const char* name, char* buffer, int32_t size, VariableRecord* record) {
    LookupTarget target{buffer, size, record};
    return lookupInto(name, target);
}

VariableLookupResult VariableManager::getValue(const char* name, char* buffer, int32_t size) {
    LookupTarget target{buffer, size};
    return lookupInto(name, target);
}

VariableLookupResult VariableManager::getValueString(const char* name, RefString& out) {
    // Serves the answers that come as text. A plain stored variable arrives through `shared`
    // instead and is not cut to this size.
    char buffer[kVariableStringBufferSize];
    buffer[0] = '\0';
    RefString shared;
    LookupTarget target{buffer, sizeof buffer};
    // Only a plain name can share a record's value; the query and substring
    // forms produce a new text in the buffer.
    if (name != nullptr && name[0] != '?' && std::strchr(name, ':') == nullptr) target.shared = &shared;
    const VariableLookupResult result = lookupInto(name, target);
    // On a miss the caller's string keeps its old content.
    if (result == VariableLookupResult::NotFound) return result;
    buffer[sizeof buffer - 1] = '\0';
    if (target.sharedSet) {
        out = std::move(shared);
    } else {
        out = RefString(buffer);
    }
    return result;
}

VariableLookupResult VariableManager::getDefaultValue(const char* name, char* buffer, int32_t size) {
    if (name == nullptr || buffer == nullptr) return VariableLookupResult::NotFound;
    VariableRecord record;
    LookupTarget target{buffer, size, &record};
    const VariableLookupResult result = lookupInto(name, target);
    // The lookup has already written the current value into the buffer; for a declared variable
    // the default now replaces it. Other results have no default, and the text found stays.
    if (isDeclaredVariable(result)) copyOut(buffer, size, record.defaultValue.view());
    return result;
}

void VariableManager::copyTable(Table& out) {
    std::lock_guard lock(mutex_);
    out = variables_;
}

void VariableManager::dumpVariables() {
    if (console_ == nullptr) return;
    Table copy;
    StringHashMap<uint8_t> masked;
    RefString alias;
    {
        // The lock covers only the copies, so the store is not blocked while the console prints a
        // possibly long list.
        std::lock_guard lock(mutex_);
        copy = variables_;
        masked = maskedNames_;
        alias = alias_;
    }
    const bool isMain = isMainAlias(alias);
    console_->Print("%s installation variables used (%d):", isMain ? "Main" : "Embedded",
                    static_cast<int>(copy.size()));
    for (const auto& entry : copy) {
        const VariableRecord& record = entry.value();
        if (masked.contains(entry.key())) {
            // A secret: neither its value nor its default reaches the log.
            if (isMain) {
                console_->Print("  [%s] = \"********\"", entry.key());
            } else {
                console_->Print("  [%s/%s] = \"********\"", alias.c_str(), entry.key());
            }
            continue;
        }
        // The default is printed in parentheses only when it differs from the value.
        const bool isDefault = record.value.view() == record.defaultValue.view();
        if (isMain) {
            if (isDefault) {
                console_->Print("  [%s] = \"%s\"", entry.key(), record.value.c_str());
            } else {
                console_->Print("  [%s] = \"%s\" (%s)", entry.key(), record.value.c_str(),
                                record.defaultValue.c_str());
            }
        } else if (isDefault) {
            console_->Print("  [%s/%s] = \"%s\"", alias.c_str(), entry.key(), record.value.c_str());
        } else {
            console_->Print("  [%s/%s] = \"%s\" (%s)", alias.c_str(), entry.key(), record.value.c_str(),
                            record.defaultValue.c_str());
        }
    }
}

void VariableManager::maskInDump(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    std::lock_guard lock(mutex_);
    // The variable need not exist yet: the names are matched against the table when a dump or a
    // masking runs.
    maskedNames_.findOrInsert(name, uint8_t{1});
}

void VariableManager::maskSecrets(std::string& text) {
    static constexpr std::string_view kMask = "********";
    std::vector<std::string> secrets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : maskedNames_) {
            const VariableRecord* record = variables_.get(entry.key());
            if (record == nullptr) continue;
            // Also without surrounding blanks: a command line splits them off.
            const std::string_view value = record->value.view();
            const size_t first = value.find_first_not_of(" \t\r\n");
            // Empty and blank values are left out. An empty string is found at every position, so
            // replacing it would never end, and a single blank would mask the gaps between words.
            if (first == std::string_view::npos) continue;
            const size_t last = value.find_last_not_of(" \t\r\n");
            secrets.emplace_back(value);
            // A value " abc " is thus searched both as it stands and as "abc".
            if (first != 0 || last + 1 != value.size()) secrets.emplace_back(value.substr(first, last + 1 - first));
        }
    }
    // Longest first, so that a secret inside another is not left half shown.
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    for (const std::string& secret : secrets) {
        // The search goes on behind the mask just written. Were it to continue at the same place,
        // a secret "*" would be found in the mask again and again.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size())) {
            text.replace(at, secret.size(), kMask);
        }
    }
}

// ---------------------------------------------------------------- writing

void VariableManager::fillRecord(VariableRecord& record, const char* name, const char* value, const char* expression,
                                 const char* defaultValue, bool collapse, bool isNew) {
    // A null argument means "keep" for an existing record. For a new one, the default and the
    // expression become empty and the value follows the default. The stored name is cut like the
    // table key, so it can be used to find the record again.
    if (isNew) record.name = RefString(tableKey(name));

    if (defaultValue != nullptr) {
        const std::string_view text(defaultValue);
        record.defaultValue = RefString(text.substr(0, std::min(text.size(), static_cast<size_t>(kVariableTextMax))));
    } else if (isNew) {
        record.defaultValue = RefString("");
    }
    if (collapse) collapseRuns(record.defaultValue);

    if (value != nullptr) {
        record.value = RefString(value);
    } else if (isNew) {
        // Depends on the default having been cut and collapsed above, so that block has to stay
        // before this one.
        record.value = record.defaultValue;
    }
    if (collapse && !record.value.empty()) collapseRuns(record.value);

    if (expression != nullptr) {
        const std::string_view text(expression);
        record.expression = RefString(text.substr(0, std::min(text.size(), static_cast<size_t>(kVariableTextMax))));
    } else if (isNew) {
        record.expression = RefString("");
    }
    if (collapse) collapseRuns(record.expression);
}

int32_t VariableManager::setVariable(const char* name, const char* value, const char* expression, int32_t flags,
                                     const char* defaultValue) {
    if (name == nullptr || name[0] == '\0') return -1;
    std::lock_guard lock(mutex_);

    if (const char* slash = std::strchr(name, '/'); slash != nullptr && slash != name && slash[1] != '\0') {
        VariableManager* embedded = findEmbeddedByView(std::string_view(name, static_cast<size_t>(slash - name)));
        // A matching alias is enough: the write goes to the embedded store even if the variable
        // does not exist there yet. A lookup, in contrast, falls back to this store after a miss.
        if (embedded != nullptr) return embedded->setVariable(slash + 1, value, expression, flags, defaultValue);
    }

    if (name[0] == '$') {
        const char* text = value != nullptr ? value : defaultValue != nullptr ? defaultValue : "";
        std::lock_guard environmentLock(processEnvironmentMutex());
        setEnvVariable(name + 1, text);
        return -1;  // the environment changed, but no record was written
    }

    // The probe has no buffer and only wants the kind of result. Answered stands for names without
    // a record here, such as queries and predefined variables, and these cannot be written. The
    // callback is therefore also called with a null buffer and size 0.
    LookupTarget probe{nullptr, 0};
    if (lookupInto(name, probe) == VariableLookupResult::Answered) return -1;

    const std::string_view key = tableKey(name);
    VariableRecord* existing = variables_.get(key);
    if (existing == nullptr) {
        VariableRecord record;
        const bool collapse = (flags & VariableFlags::Verbatim) == 0;
        fillRecord(record, name, value, expression, defaultValue, collapse, true);
        // KeepFlags is an instruction for this call and not a property of the variable, so it is
        // never stored.
        record.flags = flags & ~VariableFlags::KeepFlags;
        variables_.findOrInsert(key, record);
        ++layoutVersion_;
        // A new record causes no recalculation; expressions that refer to it pick it up the next
        // time one runs.
        return 0;
    }

    // With KeepFlags the record's own flags apply, including Verbatim, which decides whether
    // separators are collapsed.
    const int32_t effective = (flags & VariableFlags::KeepFlags) != 0 ? existing->flags : flags;
    fillRecord(*existing, name, value, expression, defaultValue, (effective & VariableFlags::Verbatim) == 0, false);
    // Recalculate survives only if the caller passes it as well. setValue passes KeepFlags alone,
    // so a record with Recalculate and Verbatim keeps Verbatim and stops being recalculated;
    // otherwise its expression would soon overwrite the value just set.
    const int32_t stored = effective & (flags | ~(VariableFlags::KeepFlags | VariableFlags::Recalculate)) &
                           ~VariableFlags::KeepFlags;
    const bool wasRecalculated = (existing->flags & VariableFlags::Recalculate) != 0;
    const bool isRecalculated = (stored & VariableFlags::Recalculate) != 0;
    // The caches depend on which variables are recalculated and on their expressions, so a mere
    // change of value leaves them valid.
    if (wasRecalculated != isRecalculated || (isRecalculated && expression != nullptr)) ++layoutVersion_;
    existing->flags = stored;
    // A copy, because expansions during the recalculation may call out and change the table, after
    // which `existing` must not be used.
    const RefString changedName = existing->name;
    // Passing the name leaves this variable out of the run, so that its own expression does not
    // replace the value just written.
    recalculateLocked(changedName);
    return 0;
}

int32_t VariableManager::declareVariable(const char* name, const char* defaultValue) {
    // Without a value, an existing variable keeps its current one and a new variable starts with
    // the default.
    return setVariable(name, nullptr, nullptr, VariableFlags::KeepFlags, defaultValue);
}

int32_t VariableManager::setValue(const char* name, const char* value) {
    return setVariable(name, value, nullptr, VariableFlags::KeepFlags, nullptr);
}

int32_t VariableManager::setFromAssignment(const char* text) {
    if (text == nullptr || text[0] == '\0') return -1;
    const std::string_view assignment(text);

    // The part between the first `open` and the last `close`; from the start
    // or to the end when one is missing. False when the close comes first.
    auto between = [&](char open, char close, std::string_view& part) {
        const size_t first = assignment.find(open);
        const size_t last = assignment.rfind(close);
        const size_t start = first == std::string_view::npos ? 0 : first + 1;
        const size_t end = last == std::string_view::npos ? assignment.size() : last;
        // Also catches a single quote: in "[A]='b" the first and the last quote are the same
        // character, so the start lies one behind the end and the assignment is refused.
        if (end < start) return false;
        part = assignment.substr(start, end - start);
        return true;
    };
    std::string_view namePart;
    std::string_view valuePart;
    // Quotes inside the value survive, because the outermost pair counts: "[A]='it's'" sets A to
    // "it's".
    if (!between('[', ']', namePart) || !between('\'', '\'', valuePart)) return -1;

    char name[kVariableNameMax + 1];
    char value[kVariableStringBufferSize];
    copyOut(name, sizeof name, namePart);
    copyOut(value, sizeof value, valuePart);
    return setVariable(name, value, nullptr, VariableFlags::KeepFlags, nullptr);
}

int32_t VariableManager::refreshVariable(const char* name, int32_t mode) {
    if (name == nullptr || name[0] == '\0') return -1;
    std::lock_guard lock(mutex_);
    VariableRecord found;
    // Only the record is wanted, so there is no buffer for the value.
    LookupTarget target{nullptr, 0, &found};
    const VariableLookupResult result = lookupInto(name, target);

    if (result == VariableLookupResult::FoundInEmbedded) {
        const char* slash = std::strchr(name, '/');
        if (slash == nullptr) return -1;
        VariableManager* embedded = findEmbeddedByView(std::string_view(name, static_cast<size_t>(slash - name)));
        return embedded != nullptr ? embedded->refreshVariable(slash + 1, mode) : -1;
    }
    // Environment, predefined and query names have no record that could be reset or recalculated.
    if (result != VariableLookupResult::FoundOwn) return -1;

    // `found` is a copy; changes have to go to the record in the table.
    VariableRecord* record = variables_.get(found.name.view());
    if (record == nullptr) return -1;
    if (mode == kRefreshReset) {
        // A reset touches neither the flags nor the expression, and variables that refer to this
        // one are not recalculated here.
        record->value = record->defaultValue;
        return 0;
    }
    // Keeps the expression text alive should a callback change the record during the expansion.
    const RefString expression = record->expression;
    char buffer[kVariableValueBufferSize];
    const bool expanded = expandDollarReferences(expression.c_str(), buffer, sizeof buffer);
    record = variables_.get(found.name.view());  // the expansion may have called out
    if (record == nullptr) return -1;
    if (expanded) record->value = RefString(buffer);
    // kRefreshRecalculate keeps the variable under recalculation from now on. Any other mode that
    // gets here evaluates the expression once and then turns recalculation off. The flag changes
    // even when the expansion failed and the old value stayed.
    const int32_t flags = mode == kRefreshRecalculate ? record->flags | VariableFlags::Recalculate
                                                      : record->flags & ~VariableFlags::Recalculate;
    if (flags != record->flags) ++layoutVersion_;
    record->flags = flags;
    return 0;
}

void VariableManager::setRecalculationEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    // While frozen, writes are stored but dependent variables stay as they are. Enabling does not
    // catch up by itself; that takes a later write or a call of recalculateVariables.
    frozen_ = !enabled;
}

bool VariableManager::isRecalculationEnabled() {
    std::lock_guard lock(mutex_);
    return !frozen_;
}

// ---------------------------------------------------------------- recalculation

void VariableManager::recalculateVariables(const VariableRecord* changed) {
    std::lock_guard lock(mutex_);
    // A null name excludes nothing, so every variable marked for recalculation is evaluated.
    recalculateLocked(changed != nullptr ? changed->name : RefString());
}

void VariableManager::buildDependencies() {
    recalcNames_.resize(0);
    for (const auto& entry : variables_) {
        if ((entry.value().flags & VariableFlags::Recalculate) != 0) recalcNames_.append(entry.value().name);
    }
    const int32_t n = recalcNames_.count();
    recalcDepends_.resize(0);
    // A square matrix stored row by row: cell i * n + j is 1 when variable i refers to variable j.
    // The array is emptied first so that no cell of an earlier build survives.
    recalcDepends_.resize(n * n);
    for (int32_t i = 0; i < n; ++i) {
        const VariableRecord* record = variables_.get(recalcNames_[i].view());
        const std::string_view expression = record != nullptr ? record->expression.view() : std::string_view();
        // i depends on j when "$" + j's name occurs anywhere in i's
        // expression (a plain substring test: "$AB" also names "A").
        for (size_t dollar = expression.find('$'); dollar != std::string_view::npos;
             dollar = expression.find('$', dollar + 1)) {
            const std::string_view rest = expression.substr(dollar + 1);
            for (int32_t j = 0; j < n; ++j) {
                // A variable's reference to itself is ignored, since it cannot be placed before
                // itself.
                if (j != i && rest.starts_with(recalcNames_[j].view())) recalcDepends_[i * n + j] = 1;
            }
        }
    }
    dependenciesVersion_ = layoutVersion_;
}

void VariableManager::orderRecalculation(const RefString& changedName) {
    const int32_t n = recalcNames_.count();
    recalcOrder_.resize(0);
    for (int32_t i = 0; i < n; ++i) {
        // The order holds indexes into recalcNames_ and not names, so it is usable only with the
        // list it was built from.
        if (changedName.isNull() || recalcNames_[i].view() != changedName.view()) recalcOrder_.append(i);
    }
    // Starting from bucket order, each position in turn takes the first later
    // variable its current holder refers to, until it holds one that refers to
    // nothing later. Acyclic references thus end dependencies first; a cycle
    // would swap forever, so a position gives up after as many exchanges as
    // there are variables from it on (more than any acyclic chain needs).
    const int32_t m = recalcOrder_.count();
    int32_t* order = recalcOrder_.data();
    for (int32_t k = 0; k < m; ++k) {
        int32_t exchanges = 0;
        for (int32_t j = k + 1; j < m; ++j) {
            if (recalcDepends_[order[k] * n + order[j]] == 0) continue;
            // If A refers to B and the order is A, B, the exchange puts B at position k. The
            // rescan finds nothing later that B needs, and A follows with B's new value at hand.
            std::swap(order[k], order[j]);
            if (++exchanges >= m - k) break;
            j = k;  // rescan after the new holder of position k
        }
    }
    orderVersion_ = layoutVersion_;
    // The order lacks the changed variable, so it can be reused only for a run that excludes the
    // same name.
    orderExcluded_ = changedName;
}

void VariableManager::recalculateLocked(const RefString& changedName) {
    if (frozen_) return;
    // Has to come before the ordering, which reads the names and the matrix built here.
    if (dependenciesVersion_ != layoutVersion_) buildDependencies();
    // A null and an empty name have equal views but differ in meaning, so the null state is
    // compared separately.
    if (orderVersion_ != layoutVersion_ || orderExcluded_.isNull() != changedName.isNull() ||
        orderExcluded_.view() != changedName.view()) {
        orderRecalculation(changedName);
    }
    char buffer[kVariableValueBufferSize];
    for (int32_t index : recalcOrder_) {
        const RefString name = recalcNames_[index];
        VariableRecord* record = variables_.get(name.view());
        // An expansion earlier in this loop may have called out and changed the table, so the
        // record and its flag are checked again.
        if (record == nullptr || (record->flags & VariableFlags::Recalculate) == 0) continue;
        const RefString expression = record->expression;
        // A failed expansion (an undefined name, a result too long) keeps the
        // previous value.
        if (!expandDollarReferences(expression.c_str(), buffer, sizeof buffer)) continue;
        // Looked up once more, because the expansion just made may have invalidated the pointer.
        record = variables_.get(name.view());
        // The value is stored at once, so variables later in the order already see it. An
        // unchanged text keeps its string and saves a new allocation.
        if (record != nullptr && record->value.view() != std::string_view(buffer)) record->value = RefString(buffer);
    }
}
