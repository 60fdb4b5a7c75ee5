// The dialog model's records: copying, sharing and releasing.
#include "installer/core/dialog_model.h"

#include <cstring>
#include <utility>

#include "installer/core/dialog_condition.h"  // its virtual destructor ends a shared condition

// Handles bounded text copying and the copy, move and release rules of the dialog records. Copying
// a DialogDescription shares its element objects, so a change made through one copy shows in the
// other, while tasks, triggers and sub-dialogs become separate records. Copy, move and reset()
// take the plain values through copyScalars; the destructor, move assignment and reset() let go of
// held objects through releaseLists. Both converting constructors start from the member defaults
// and then run the matching assignment.
void copyTextSlot(char* slot, int32_t size, std::string_view text) {
    if (slot == nullptr || size <= 0) return;
    size_t length = text.size();
    if (const void* nul = length > 0 ? std::memchr(text.data(), '\0', length) : nullptr; nul != nullptr)
        length = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    // Leaves room for the terminator: "abcdef" into a slot of 4 gives length 3 and stores "abc".
    if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
    // An empty view may carry a null pointer, which memcpy must not receive even for zero bytes.
    if (length > 0) std::memcpy(slot, text.data(), length);
    slot[length] = '\0';
}

// ---------------------------------------------------------------------------
// StaticElementDescription

StaticElementDescription::~StaticElementDescription() { delete[] text; }

// The old text is freed before `source` is read, so `source` must not point into this element's
// own text.
void StaticElementDescription::setText(const char* source) {
    delete[] text;
    text = nullptr;
    if (source == nullptr) return;
    // Every "\n" pair becomes CR LF: the result is never longer than the source.
    const size_t length = std::strlen(source);
    text = new char[length + 1];
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        // The bound keeps a lone backslash at the end as it is. The four characters a, \, n, b
        // become a, CR, LF, b.
        if (source[i] == '\\' && i + 1 < length && source[i + 1] == 'n') {
            text[out++] = '\r';
            text[out++] = '\n';
            ++i;
        } else {
            text[out++] = source[i];
        }
    }
    text[out] = '\0';
}

// ---------------------------------------------------------------------------
// TaskDescription

TaskDescription& TaskDescription::operator=(const TaskDescription& other) {
    if (this == &other) return *this;
    state = other.state;
    std::memcpy(name, other.name, sizeof name);
    std::memcpy(currentLabel, other.currentLabel, sizeof currentLabel);
    std::memcpy(finishLabel, other.finishLabel, sizeof finishLabel);
    std::memcpy(unreachedLabel, other.unreachedLabel, sizeof unreachedLabel);
    copyTextSlot(showCondition, kShowConditionKept + 1, other.showCondition);
    // Zeroes the remaining 312 bytes (512 - 200), whatever the target held there before.
    std::memset(showCondition + kShowConditionKept + 1, 0, sizeof showCondition - (kShowConditionKept + 1));
    std::memcpy(enableCondition, other.enableCondition, sizeof enableCondition);
    return *this;
}

// ---------------------------------------------------------------------------
// DialogDescription

DialogDescription::DialogDescription() = default;

DialogDescription::DialogDescription(const DialogDescription& other) { *this = other; }

DialogDescription::DialogDescription(DialogDescription&& other) noexcept { *this = std::move(other); }

DialogDescription::~DialogDescription() { releaseLists(); }

// Copy, move and reset() all rely on this list, so a new plain member must be added here or it
// keeps its old value in all three.
void DialogDescription::copyScalars(const DialogDescription& other) {
    std::memcpy(name, other.name, sizeof name);
    node = other.node;
    width = other.width;
    height = other.height;
    backgroundColour = other.backgroundColour;
    foregroundColour = other.foregroundColour;
    special = other.special;
    std::memcpy(condition, other.condition, sizeof condition);
    useMainProgress = other.useMainProgress;
}

DialogDescription& DialogDescription::operator=(const DialogDescription& other) {
    if (this == &other) return *this;
    copyScalars(other);
    dlgCondition = other.dlgCondition;
    autoCondition = other.autoCondition;
    installerAlias = other.installerAlias;
    retain = other.retain;
    // DynArray::assign copy-assigns each element: handles are shared (the
    // target's old handles released as they are overwritten), task and
    // trigger records copied, sub-dialogs copied through this operator.
    fields = other.fields;
    staticElements = other.staticElements;
    buttons = other.buttons;
    tasks = other.tasks;
    subDialogs = other.subDialogs;
    triggers = other.triggers;
    // assign() lowers the count only: handles beyond the new count would stay
    // alive in the storage, so drop them now.
    for (int32_t i = fields.count(); i < fields.capacity(); ++i) fields.data()[i].release();
    for (int32_t i = staticElements.count(); i < staticElements.capacity(); ++i) staticElements.data()[i].release();
    for (int32_t i = buttons.count(); i < buttons.capacity(); ++i) buttons.data()[i].release();
    // reset() also empties the spare sub-dialog's own lists, level by level. Tasks need no such
    // loop, as their records hold only inline arrays and a number.
    for (int32_t i = subDialogs.count(); i < subDialogs.capacity(); ++i) subDialogs.data()[i].reset();
    for (int32_t i = triggers.count(); i < triggers.capacity(); ++i) triggers.data()[i].text.release();
    for (int32_t i = retain.count(); i < retain.capacity(); ++i) retain.data()[i].release();
    return *this;
}

DialogDescription& DialogDescription::operator=(DialogDescription&& other) noexcept {
    if (this == &other) return *this;
    // Releasing first gives up the target's old objects in the documented order, not in the order
    // of the moves below.
    releaseLists();
    copyScalars(other);
    dlgCondition = std::move(other.dlgCondition);
    autoCondition = std::move(other.autoCondition);
    installerAlias = std::move(other.installerAlias);
    retain = std::move(other.retain);
    fields = std::move(other.fields);
    staticElements = std::move(other.staticElements);
    buttons = std::move(other.buttons);
    tasks = std::move(other.tasks);
    subDialogs = std::move(other.subDialogs);
    triggers = std::move(other.triggers);
    return *this;
}

// Runs in reverse order of declaration, the order in which the members' own destructors would run.
void DialogDescription::releaseLists() {
    retain.destroy();
    triggers.destroy();
    subDialogs.destroy();
    tasks.destroy();
    buttons.destroy();
    staticElements.destroy();
    fields.destroy();
    installerAlias.release();
    autoCondition.release();
    dlgCondition.release();
}

void DialogDescription::reset() {
    releaseLists();
    copyScalars(DialogDescription());
    // These steps repeat the initialisers in the class declaration; change both together.
    fields.setGrowStep(16);
    staticElements.setGrowStep(16);
    buttons.setGrowStep(16);
    tasks.setGrowStep(16);
    subDialogs.setGrowStep(16);
    triggers.setGrowStep(16);
    retain.setGrowStep(100);
}
