// The dialog model: the in-memory form of the dialogs (pages) of the
// installation description, with their fields, static elements, buttons,
// task lists, sub-dialogs and triggers.
//
// The dialog parsers fill the model while the installation data is extracted;
// the colour theme fills unset colours and a language switch rewrites texts.
// Afterwards the controller, the trigger engine and both user interfaces read
// it through the Installer's accessors. The model lives as long as its
// Installer.
//
// Threads: the model is built on the thread that extracts the installation
// data and afterwards read and changed (task states, language texts) only by
// the UI thread. Element handles are SharedHandles with plain counts: they are
// copied only on the thread that owns the model at that time.
//
// Text slots are fixed-size, NUL-terminated arrays; whoever fills one copies
// at most size - 1 characters (copyTextSlot). Colours are int64 values holding
// 0xAABBGGRR in their low 32 bits; kColourUnset (0x00FFFFFF) marks a slot that
// nothing filled and is not the same as an opaque white (0xFFFFFFFF).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "installer/core/font_weight.h"

class DlgCondition;

// The value of every colour slot that no attribute and no theme filled.
inline constexpr int64_t kColourUnset = 0x00FFFFFF;
// Whether a colour slot holds a colour, and its colour as 0x00BBGGRR.
inline constexpr bool isColourSet(int64_t colour) { return colour != kColourUnset; }
inline constexpr uint32_t colourValue(int64_t colour) { return static_cast<uint32_t>(colour & 0xFFFFFFFF); }

// Defaults of a dialog without "w" and "h" attributes.
inline constexpr int32_t kDefaultDialogWidth = 760;
inline constexpr int32_t kDefaultDialogHeight = 520;

// Copies at most size - 1 bytes of `text` (stopping at a NUL) into the
// fixed slot `slot` of `size` bytes and terminates it; a null text gives "".
// Nothing happens for a size of 0 or less.
void copyTextSlot(char* slot, int32_t size, std::string_view text);
template <size_t N>
inline void copyTextSlot(char (&slot)[N], std::string_view text) {
    copyTextSlot(slot, static_cast<int32_t>(N), text);
}
template <size_t N>
inline void copyTextSlot(char (&slot)[N], const char* text) {
    copyTextSlot(slot, static_cast<int32_t>(N), text ? std::string_view(text) : std::string_view());
}

// ---------------------------------------------------------------------------
// Enumerations, with the values the parsers store.

// DialogDescription::special: the attribute "Special".
enum DialogSpecialFlags : int32_t {
    kDialogBadFinish = 0x1,
    kDialogHasSubDialogs = 0x2,
    kDialogAutoNext = 0x4,
    kDialogFinish = 0x8,
    kDialogWeakCondition = 0x10,
    kDialogBusy = 0x20,
    kDialogAutomated = 0x40,
    kDialogNoCaption = 0x80,
    kDialogShowUI = 0x100,
};

// FieldDescription::type: 0 for no "Type" or an unrecognised keyword.
enum FieldType : int32_t {
    kFieldNone = 0,
    kFieldDirectory = 30,
    kFieldCheckBox = 31,
    kFieldRadioButtons = 32,
    kFieldInstallParameter = 34,
    kFieldEditBox = 36,
    kFieldPassword = 37,
    kFieldDiskSpace = 38,
    kFieldTextWithLinks = 40,
    kFieldDropdownList = 41,
};

// StaticElementDescription::type, from the element's tag name.
enum StaticElementType : int32_t {
    kStaticText = 10,
    kStaticImage = 11,
    kStaticHLine = 12,
    kStaticRichEditText = 13,
    kStaticProgress = 14,
    kStaticList = 15,
    kStaticTaskLB = 16,
    kStaticBorder = 17,
    kStaticSlideShow = 18,
    kStaticHtmlEditText = 19,
    kStaticPlainEditText = 20,
    kStaticRect = 21,
};

// ElementLayout::hAlign / vAlign: the reference edge of the position.
enum AlignCode : int32_t {
    kAlignNone = 0,
    kAlignLeft = 20,
    kAlignTop = 21,
    kAlignCenter = 22,
    kAlignRight = 23,
    kAlignBottom = 24,
};

// ElementLayout::style of buttons: the title-bar and navigation glyph buttons
// of the graphical front end (one bit at most).
enum ButtonStyle : int32_t {
    kButtonStyleExit = 0x2,
    kButtonStyleIconize = 0x4,
    kButtonStyleBack = 0x8,
    kButtonStyleLanguageMenu = 0x10,
    kButtonStyleForward = 0x20,
};

// ButtonDescription::flags.
enum ButtonFlags : int32_t {
    kButtonNavigates = 0x1,    // after its actions the button moves by dialogShift
    kButtonHasAction = 0x2,    // the button performs `action`
    kButtonLinkStyle = 0x4,    // drawn as a link
    kButtonDisableable = 0x8,  // attribute "Disableable" is 1
    kButtonDefault = 0x10,     // the page's default button
};

// FieldDescription::details: what the directory fields of the front ends check.
enum FieldDetailFlags : int32_t {
    kFieldPathValidation = 0x1,
    kFieldAccessCheck = 0x2,
};

// TriggerDescription::evaluateOn: where the controller and the UIs run a
// dialog's triggers.
enum TriggerEvaluation : int32_t {
    kTriggerOnStart = 0x1,
    kTriggerOnDynamic = 0x2,   // a field changed a variable
    kTriggerOnEnd = 0x4,       // leaving the dialog forward
    kTriggerOnDlgEval = 0x8,   // entering a Busy dialog
    kTriggerOnButton = 0x10,   // a button action asks for the triggers
};

// TriggerDescription::type.
enum TriggerType : int32_t {
    kTriggerVarChange = 0,
    kTriggerRunActions = 1,
    kTriggerVarReset = 2,
    kTriggerVarRecalculation = 3,
    kTriggerStringReplace = 4,
    kTriggerFileCheck = 5,
    kTriggerUI = 6,
    kTriggerFreeMemory = 7,
    kTriggerDebugExpression = 8,
    kTriggerDiskSpaceUpdate = 9,  // made only by the field parser; no keyword
    kTriggerReadRegistry = 10,
    kTriggerDirectoryAccess = 11,
    kTriggerShowMessage = 12,
    kTriggerPathCompare = 13,
    kTriggerExitCode = 14,
};

// What a page refreshes after a variable changed; also the answer of
// Installer::getDialogDependencies.
enum TriggerUpdateList : int32_t {
    kUpdateControls = 0x1,  // static elements
    kUpdateFields = 0x2,
    kUpdateTasks = 0x4,
    kUpdateButtons = 0x8,
};

// Task states that the controller stores in TaskDescription::state.
enum TaskState : int32_t {
    kTaskUnreached = 0,
    kTaskCurrent = 1,
    kTaskFinished = 2,
    kTaskFailed = 3,
    kTaskDisabled = 4,
};

// ---------------------------------------------------------------------------
// Records

// Placement, font and colours shared by static elements, fields and buttons.
// Colour slots by kind (attribute; "theme": filled only from the theme):
//   slot  static element   field                         button
//   0     "BkgColour"      field background (theme)      "BkgColour"
//   1     "FgColour"       "LabelColour"                 "FgColour"
//   2     -                "InputBkgColour"              "ActiveBkgColour"
//   3     -                "InputFgColour"               "ActiveFgColour"
//   4     -                "ButtonBkgColour"             -
//   5     -                "ButtonFgColour"              -
//   6     -                "InvalidBkgColour"            -
//   7     -                "InvalidFgColour"             -
//   8     -                "InvalidBkgColour" again      disabled background (theme)
//   9     -                "InvalidFgColour" again       -
struct ElementLayout {
    static constexpr int32_t kColourSlots = 10;

    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t style = 0;       // ButtonStyle bits for buttons; 0 otherwise
    int32_t fontSize = -1;   // -1: the page's default
    int32_t fontWeight = kFontWeightDefault;
    int32_t hAlign = kAlignNone;
    int32_t vAlign = kAlignNone;
    int64_t colours[kColourSlots] = {kColourUnset, kColourUnset, kColourUnset, kColourUnset, kColourUnset,
                                     kColourUnset, kColourUnset, kColourUnset, kColourUnset, kColourUnset};
    int32_t alignPositionX = 0;  // fields: attribute "AlignPositionX"; 0 otherwise
};

// One static element (text, image, line, progress, list, border, ...).
struct StaticElementDescription {
    StaticElementDescription() = default;
    StaticElementDescription(const StaticElementDescription&) = delete;
    StaticElementDescription& operator=(const StaticElementDescription&) = delete;
    ~StaticElementDescription();

    // Replaces `text` with a heap copy of `source` in which every two-character
    // sequence backslash-n becomes CR LF; a null source leaves `text` null.
    void setText(const char* source);

    int32_t type = 0;            // StaticElementType
    char name[200] = {};         // "Name": for "Retain" lists and named controls
    char condition[512] = {};    // shown only while it holds
    char details[512] = {};      // kind-specific options for the front ends
    char* text = nullptr;        // owned; null when the element has no text
    int32_t langId = -1;         // "LangID"
    ElementLayout layout;
};

// One input field, bound to one variable.
struct FieldDescription {
    char label[200] = {};
    char variable[200] = {};            // the element's text: the variable shown and edited
    int32_t type = kFieldNone;          // FieldType
    char content[512] = {};             // kind-specific; a choice field's ";"-separated values
    char condition[512] = {};
    char description[512] = {};         // a choice field's ";"-separated labels
    char enable[512] = {};              // enabling condition; a choice field's "|"-separated ones
    char validationVariable[512] = {};
    RefString tooltip;
    RefString style;
    int32_t details = 0;                // FieldDetailFlags
    ElementLayout layout;
    int32_t langId = -1;
    int32_t descLangId = -1;
    int32_t tooltipLangId = -1;
    int32_t contentLangId = -1;
};

// One button.
struct ButtonDescription {
    char caption[200] = {};          // "&" marks the mnemonic
    char condition[512] = {};
    char enableCondition[512] = {};
    char action[2048] = {};          // the controller's action list
    int32_t dialogShift = 0;         // dialogs moved forward (+) or back (-)
    int32_t langId = -1;
    int32_t flags = 0;               // ButtonFlags
    ElementLayout layout;
};

// One trigger of a dialog (or of the DefValues list).
struct TriggerDescription {
    int32_t evaluateOn = 0;      // TriggerEvaluation bits
    int32_t type = kTriggerVarChange;
    char variable[1024] = {};
    char value[1024] = {};
    char condition[512] = {};
    RefString text;              // the element's own text, for the trigger engine
    int32_t updateList = 0;      // TriggerUpdateList bits
};

// One task of a dialog's task list.
struct TaskDescription {
    // The part of `showCondition` that is kept: 199 characters.
    static constexpr int32_t kShowConditionKept = 199;

    // Copies every field; of showCondition only its first 199 characters.
    TaskDescription() = default;
    TaskDescription(const TaskDescription& other) { *this = other; }
    TaskDescription& operator=(const TaskDescription& other);

    int32_t state = kTaskUnreached;  // TaskState, kept by the controller
    char name[200] = {};             // tag name; the sub-dialog of the same tag belongs to it
    char currentLabel[512] = {};
    char finishLabel[512] = {};
    char unreachedLabel[512] = {};
    char showCondition[512] = {};    // at most 199 characters are stored
    char enableCondition[512] = {};
};

// One dialog (page), or a sub-dialog of a dialog flagged HasSubDialogs.
// A new record is the empty dialog: empty name, node 0, 760 x 520, both
// colours unset, no flags, empty condition, null strings, empty lists.
struct DialogDescription {
    DialogDescription();
    // Copy: name, node, size, colours, flags, condition and useMainProgress are
    // copied; the condition object, both strings and the retained names are
    // shared; element handles are shared (counts incremented; the target's old
    // handles released); tasks and triggers copied field by field (trigger
    // text shared); sub-dialogs copied recursively.
    DialogDescription(const DialogDescription& other);
    DialogDescription& operator=(const DialogDescription& other);
    DialogDescription(DialogDescription&& other) noexcept;
    DialogDescription& operator=(DialogDescription&& other) noexcept;
    // Releases, in order: retained names, triggers, sub-dialogs, tasks, button
    // handles, static-element handles, field handles, the two strings, the
    // condition handle (its object destroyed at count zero).
    ~DialogDescription();

    // Back to the empty dialog (everything held released in the order of the
    // destructor).
    void reset();

    char name[200] = {};                    // the dialog element's tag name
    int32_t node = 0;                       // the element's position in the description
    int32_t width = kDefaultDialogWidth;    // "w"
    int32_t height = kDefaultDialogHeight;  // "h"
    int64_t backgroundColour = kColourUnset;
    int64_t foregroundColour = kColourUnset;
    int32_t special = 0;                    // DialogSpecialFlags
    SharedHandle<DlgCondition> dlgCondition;  // empty at load; attached by the controller
    char condition[512] = {};               // shown only while it holds
    RefString autoCondition;
    RefString installerAlias;               // the embedded installation an EmbeddedInstall runs
    int32_t useMainProgress = 0;
    DynArray<SharedHandle<FieldDescription>> fields{16};
    DynArray<SharedHandle<StaticElementDescription>> staticElements{16};
    DynArray<SharedHandle<ButtonDescription>> buttons{16};
    DynArray<TaskDescription> tasks{16};
    DynArray<DialogDescription> subDialogs{16};
    DynArray<TriggerDescription> triggers{16};
    DynArray<RefString> retain{100};        // names from "Retain"

private:
    void copyScalars(const DialogDescription& other);
    void releaseLists();
};
