/*
 * Applies, records and takes back changes to environment variables. modifyEnvironmentVariable
 * works out the new value and writes the undo record, then hands over to setEnvironmentValue or
 * removeEnvironmentValue, which keep the process environment, the two maps and the persistence
 * queue in step. The value to extend comes from the maps first and from the persistent environment
 * otherwise, so changes to one variable within a run build on each other. undoEnvironmentChange
 * parses a record and goes through the same two methods. Queued changes wait for saveEnvironment,
 * so it has to be called after the changes and after an undo.
 */
#include "installer/actions/platform_environment.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/string_buffer.h"

namespace {

constexpr size_t kNameLimit = 1023;
constexpr size_t kEntryLimit = 1559;

// Null counts as holding none, which lets a null value through: it means removal for a set and an
// empty addition for append and prepend.
bool holdsLineBreak(const char* text) { return text != nullptr && std::strpbrk(text, "\r\n") != nullptr; }
bool isBlank(char c) { return c == ' '; }

// Every run of ':' reduced to one, ':' trimmed from both ends.
std::string squeezeColons(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Testing the last character kept drops leading and repeated colons at once, and trailing
        // ones go afterwards: ":/usr/bin::/bin:" becomes "/usr/bin:/bin". In PATH an empty entry
        // would mean the working directory.
        if (c == ':' && (out.empty() || out.back() == ':')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ':') out.pop_back();
    return out;
}

}  // namespace

PlatformEnvironment::PlatformEnvironment(std::shared_ptr<EnvironmentPersistence> persistence)
    : persistence_(std::move(persistence)) {}

// Compares whole entries, case included: "/opt/a" is not found in "/opt/a/bin". Quotes are dropped
// on both sides, and an empty item does not match.
bool PlatformEnvironment::containsPathEntry(const char* entry, const char* list) {
    if (entry == nullptr || list == nullptr) return false;
    std::string wanted(entry);
    if (!wanted.empty() && wanted.front() == '"') wanted = wanted.size() >= 2 ? wanted.substr(1, wanted.size() - 2) : "";
    if (wanted.size() > kEntryLimit) wanted.resize(kEntryLimit);
    std::string_view rest(list);
    while (true) {
        size_t colon = rest.find(':');
        std::string item;
        for (char c : rest.substr(0, colon)) {
            if (c != '"') item.push_back(c);
        }
        if (!item.empty() && item == wanted) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool PlatformEnvironment::setEnvironmentValue(const char* name, const char* value, int32_t extend) {
    if (value == nullptr) return removeEnvironmentValue(name);
    if (name == nullptr || *name == '\0' || holdsLineBreak(name) || holdsLineBreak(value)) return false;
    ::setenv(name, value, 1);
    // Later appends and prepends in this run start from these maps, since the queued change has
    // yet to be flushed.
    currentValues_[name] = RefString(value);
    currentExtend_[name] = extend;
    if (persistence_) {
        EnvironmentChange change;
        change.kind = kEnvironmentSet;
        change.name = name;
        change.value = value;
        change.extend = extend;
        (void)persistence_->queueChange(change);
    }
    return true;
}

bool PlatformEnvironment::removeEnvironmentValue(const char* name) {
    if (name == nullptr || *name == '\0' || holdsLineBreak(name)) return false;
    if (persistence_) {
        EnvironmentChange change;
        change.kind = kEnvironmentRemove;
        change.name = name;
        change.value = "";
        (void)persistence_->queueChange(change);
    }
    currentValues_.erase(name);
    currentExtend_.erase(name);
    ::unsetenv(name);
    return true;
}

bool PlatformEnvironment::getPersistedValue(const char* name, RefString& value, int32_t* extend) const {
    int32_t kind = kExtendNone;
    if (extend != nullptr) *extend = kExtendNone;
    if (!persistence_ || name == nullptr) return false;
    bool found = false;
    if (persistence_->usesEtcProfile()) {
        found = persistence_->readProfileValue(name, "/etc/profile", ProfileForm::Sh, value, kind);
    } else {
        found = persistence_->readProfileValue(name, "/etc/profile.d/zyndo.sh", ProfileForm::Sh, value, kind) ||
                persistence_->readProfileValue(name, "/etc/profile.d/zyndo.csh", ProfileForm::Csh, value, kind);
    }
    if (!found) {
        RefString plistValue;
        RefString path = persistence_->launchdPlistPath(name);
        // Read into a temporary, so that an empty property list value does not overwrite the
        // caller's.
        if (readLaunchdPlistValue(path.c_str(), plistValue) && !plistValue.empty()) {
            value = plistValue;
            kind = kExtendNone;
            found = true;
        }
    }
    if (found && extend != nullptr) *extend = kind;
    return found;
}

bool PlatformEnvironment::modifyEnvironmentVariable(const char* name, const char* value, int32_t type,
                                                    StringBuffer* record, uint8_t flags) {
    if (name == nullptr || *name == '\0' || holdsLineBreak(name) || holdsLineBreak(value)) return false;
    // The tab marks the end of the name, where takeName splits the record again when it is undone.
    auto writeRecord = [&](const char* keyword, const char* recordValue, bool withValue) {
        if (record == nullptr) return;
        if (withValue) {
            record->appendFormat("%s %s%c%s", keyword, name, '\t', recordValue != nullptr ? recordValue : "");
        } else {
            record->appendFormat("%s %s", keyword, name);
        }
    };
    switch (type) {
        case kEnvironmentTypeSet: {
            RefString persisted;
            // The old value is read before the new one is queued. Only the persistent environment
            // decides: a variable known merely to the process is recorded as ADDVAR, so undoing
            // the set removes it.
            if (getPersistedValue(name, persisted)) {
                writeRecord("REPLACE", persisted.c_str(), true);
            } else {
                writeRecord("ADDVAR", nullptr, false);
            }
            (void)setEnvironmentValue(name, value);
            return true;
        }
        case kEnvironmentTypeAppend:
        case kEnvironmentTypePrepend: {
            const char* added = value != nullptr ? value : "";
            RefString current;
            int32_t extend = kExtendNone;
            bool hasCurrent = false;
            // Appending /a and then /b to a variable without a value shows why the map comes
            // first: the first call stores "/a" with kExtendAppend, the second finds it here and
            // sets "/a:/b", keeping that extension kind.
            if (const RefString* mapped = currentValues_.get(name)) {
                current = *mapped;
                if (const int32_t* kind = currentExtend_.get(name)) extend = *kind;
                hasCurrent = true;
            } else {
                hasCurrent = getPersistedValue(name, current, &extend);
            }
            if (!hasCurrent) {
                // The login shell's own value is kept by the profile line.
                writeRecord("ADD", added, true);
                (void)setEnvironmentValue(name, added,
                                          type == kEnvironmentTypeAppend ? kExtendAppend : kExtendPrepend);
                return true;
            }
            // Recording NOP keeps the uninstall from taking out an entry that this change did not
            // add.
            if ((flags & kEnvironmentIsPath) != 0 && containsPathEntry(added, current.c_str())) {
                if (record != nullptr) record->append("NOP");
                return true;
            }
            // Only an append tidies the colons of the whole list: "/usr/bin:" with "/opt/x"
            // becomes "/usr/bin:/opt/x", while a prepend gives "/opt/x:/usr/bin:".
            std::string updated = type == kEnvironmentTypeAppend ? squeezeColons(current.str() + ":" + added)
                                                                  : std::string(added) + ":" + current.str();
            // The record holds the addition alone, so undoing it leaves the other entries in
            // place.
            writeRecord("ADD", added, true);
            (void)setEnvironmentValue(name, updated.c_str(), extend);
            return true;
        }
        case kEnvironmentTypeRemove:
            (void)removeEnvironmentValue(name);
            return true;
        default:
            return true;
    }
}

bool PlatformEnvironment::undoAddedValue(const char* name, const char* added) {
    RefString persisted;
    int32_t extend = kExtendNone;
    if (!getPersistedValue(name, persisted, &extend)) return false;
    std::string text = persisted.str();
    std::string_view entry(added != nullptr ? added : "");
    // Taking "/opt/a" out of "/opt/a/bin:/opt/a": the hit at 0 is followed by '/', so it is only
    // part of an entry; the hit at 11 follows a ':' and ends the text, so it is erased and
    // "/opt/a/bin:" remains. Without a match the value is set again unchanged.
    if (!text.empty() && !entry.empty()) {
        // The first occurrence that is a whole ':' entry; the colons stay.
        for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
            bool startsEntry = at == 0 || text[at - 1] == ':';
            size_t end = at + entry.size();
            bool endsEntry = end == text.size() || text[end] == ':';
            if (startsEntry && endsEntry) {
                text.erase(at, entry.size());
                break;
            }
        }
    }
    (void)setEnvironmentValue(name, text.c_str(), extend);
    return true;
}

bool PlatformEnvironment::undoEnvironmentChange(const char* record) {
    if (record == nullptr) return false;
    std::string_view text(record);
    size_t blank = text.find(' ');
    // NOP has no blank and ends here.
    if (blank == std::string_view::npos || text.size() - blank - 1 <= 1) return false;
    std::string_view word = text.substr(0, blank);
    std::string_view rest = text.substr(blank + 1);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);

    auto takeName = [&](std::string& name) {
        size_t end = rest.find_first_of("\t ");
        name.assign(rest.substr(0, end));
        if (name.size() > kNameLimit) name.resize(kNameLimit);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };

    if (word.starts_with("REPLACE")) {
        std::string name;
        takeName(name);
        if (name.empty()) return true;
        (void)setEnvironmentValue(name.c_str(), std::string(rest).c_str());
        return true;
    }
    // This test has to come before the one for ADD, which would match this keyword too.
    if (word.starts_with("ADDVAR")) {
        std::string name(rest.substr(0, kNameLimit));
        // A line end left on the name would make removeEnvironmentValue refuse it.
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r' || name.back() == '\n')) {
            name.pop_back();
        }
        size_t start = name.find_first_not_of(" \t");
        name = start == std::string::npos ? "" : name.substr(start);
        (void)removeEnvironmentValue(name.c_str());
        return true;
    }
    if (word.starts_with("ADD")) {
        std::string name;
        takeName(name);
        return undoAddedValue(name.c_str(), std::string(rest).c_str());
    }
    return false;
}

bool PlatformEnvironment::saveEnvironment(bool adminAccess) {
    // Without administrator access the changes stay queued, the process keeps its new values and
    // the call still succeeds; lastFlush_ is left as it was.
    if (!adminAccess || !persistence_) return true;
    lastFlush_ = persistence_->flush();
    return persistence_->flushFailure().empty();
}
