// The button parser: "Button" children of a dialog element become
// ButtonDescription records with their navigation and action flags, the
// built-in behaviour of named buttons and the glyph style.
#include <bit>
#include <cstring>
#include <vector>

#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using namespace element_attributes;

namespace {

// The longest action text the controller receives: what the action buffer of
// a button description holds.
constexpr size_t kActionLimit = 511;
// One less than the size of the caption array, which must also hold the terminating NUL.
constexpr size_t kCaptionLimit = sizeof(ButtonDescription::caption) - 1;

// Behaviour that readDialogButtons merges into a button by its "Name", once the button's own
// attributes have been read. The flags join the declared ones, while an action given here replaces
// the declared one.
struct NamedButton {
    const char* name;
    int32_t flags;           // added
    const char* action;      // null: unchanged
    int32_t dialogShift;     // 0: unchanged
    bool keepDeclaredShift;  // a non-zero "DialogShift" wins
};

// "Back" declared with DialogShift="-2" keeps -2, and without the attribute gets -1; "Next"
// declared with DialogShift="3" still gets 1. Where the shift here is 0, a declared shift stands.
constexpr NamedButton kNamedButtons[] = {
    {"Next", kButtonNavigates | kButtonDefault, nullptr, 1, false},
    {"Back", kButtonNavigates, nullptr, -1, true},
    {"Forward", kButtonNavigates, nullptr, 1, true},
    {"Cancel", kButtonHasAction, "Cancel", 0, false},
    {"Help", kButtonHasAction, "Help", 0, false},
    {"Customize", kButtonNavigates | kButtonHasAction, "[CUSTOMIZE]='1'", 1, false},
    {"Express", kButtonNavigates | kButtonHasAction, "[CUSTOMIZE]='0'", -1, false},
};

struct StyleToken {
    const char* word;
    int32_t bit;
};

constexpr StyleToken kStyleTokens[] = {
    {"Exit", kButtonStyleExit},         {"Iconize", kButtonStyleIconize}, {"Back", kButtonStyleBack},
    {"Forward", kButtonStyleForward},   {"LanguageMenu", kButtonStyleLanguageMenu},
};

// Ignores case, so "next" finds "Next". The pointer leads into the static table and stays valid;
// null means that the name has no built-in behaviour.
const NamedButton* namedButton(const char* name) {
    for (const NamedButton& entry : kNamedButtons) {
        if (equalsIgnoringCase(name, entry.name)) return &entry;
    }
    return nullptr;
}

// Combines the bits of the words in a ';'-separated list. Unlike button names, the words are
// compared case-sensitively, and an unknown word adds nothing: "Back;exit" yields only
// kButtonStyleBack.
int32_t styleBits(const char* text) {
    if (text == nullptr) return 0;
    DynArray<RefString> tokens;
    splitString(text, ';', tokens, 0);
    int32_t bits = 0;
    for (const RefString& token : tokens) {
        for (const StyleToken& style : kStyleTokens) {
            if (std::strcmp(token.c_str(), style.word) == 0) bits |= style.bit;
        }
    }
    return bits;
}

}  // namespace

// Appends a record for each accepted "Button" child, in document order, and returns the length of
// the whole list, so buttons already in it are counted too. A refused button is skipped and the
// rest are still read.
int32_t Installer::readDialogButtons(DialogDescription& dialog) {
    std::vector<int32_t> children;
    description.GetChildren(dialog.node, children);
    const PXML& doc = description;
    for (int32_t element : children) {
        if (!equalsIgnoringCase(doc.GetName(element), "Button")) continue;
        const char* caption = nonEmptyText(doc, element);
        if (caption == nullptr) continue;
        if (doc.GetAttribute(element, "x") == nullptr || doc.GetAttribute(element, "y") == nullptr) {
            if (logConsole != nullptr) logConsole->Print("WARNING: Button tag with no specified coordinates");
            continue;
        }
        // A cut caption or action would be a different label or a different
        // action list: refuse the button instead.
        if (std::strlen(caption) > kCaptionLimit) {
            if (logConsole != nullptr)
                logConsole->Print("WARNING: Button skipped: its caption has %zu characters, more than the %zu a "
                                  "caption holds (Parent dlg name: %s)",
                                  std::strlen(caption), kCaptionLimit, dialog.name);
            continue;
        }
        const char* action = doc.GetAttribute(element, "Action");
        // The built-in entry is looked up before the length check because its action, if it has
        // one, overwrites the declared text anyway. A 600-character action therefore refuses a
        // "Next" button but not a "Cancel" one.
        const NamedButton* named = namedButton(doc.GetAttribute(element, "Name"));
        const bool actionReplaced = named != nullptr && named->action != nullptr;
        if (action != nullptr && !actionReplaced && std::strlen(action) > kActionLimit) {
            if (logConsole != nullptr)
                logConsole->Print("WARNING: Button \"%s\" skipped: its action has %zu characters, more than the %zu "
                                  "an action holds (Parent dlg name: %s)",
                                  caption, std::strlen(action), kActionLimit, dialog.name);
            continue;
        }

        SharedHandle<ButtonDescription> handle = SharedHandle<ButtonDescription>::make();
        ButtonDescription& button = *handle;
        copyTextSlot(button.caption, caption);
        button.layout.x = intAttribute(doc, element, "x", 0);
        button.layout.y = intAttribute(doc, element, "y", 0);
        button.layout.w = intAttribute(doc, element, "w", 80);
        button.layout.h = intAttribute(doc, element, "h", 30);
        button.langId = idAttribute(doc, element, "LangID", -1);
        button.layout.hAlign = alignAttribute(doc, element, true, false);
        button.layout.vAlign = alignAttribute(doc, element, false, false);

        if (action != nullptr) {
            // The size counts the terminating NUL. Text over the limit gets this far only when the
            // named entry's action replaces it below.
            copyTextSlot(button.action, static_cast<int32_t>(kActionLimit + 1), action);
            button.flags = kButtonHasAction;
            // These two actions count as navigation even when no shift is declared.
            if (equalsIgnoringCase(button.action, "ExitConfirmed") || equalsIgnoringCase(button.action, "ReturnFromExit"))
                button.flags |= kButtonNavigates;
        }
        button.dialogShift = intAttribute(doc, element, "DialogShift", 0);
        if (button.dialogShift != 0) button.flags |= kButtonNavigates;
        if (intAttribute(doc, element, "Disableable", 0) == 1) button.flags |= kButtonDisableable;
        if (intAttribute(doc, element, "LinkStyle", 0) == 1) button.flags |= kButtonLinkStyle;
        // Any non-zero number counts here, whereas the two flags above need exactly 1.
        if (intAttribute(doc, element, "Default", 0) != 0) button.flags |= kButtonDefault;

        // Must follow the reading of the attributes: the flags are or-ed onto the declared ones,
        // and the shift test has to know whether a shift was declared.
        if (named != nullptr) {
            button.flags |= named->flags;
            if (named->action != nullptr) copyTextSlot(button.action, named->action);
            if (named->dialogShift != 0 && !(named->keepDeclaredShift && button.dialogShift != 0))
                button.dialogShift = named->dialogShift;
        }

        copyTextSlot(button.condition, doc.GetAttribute(element, "Condition"));
        copyTextSlot(button.enableCondition, doc.GetAttribute(element, "EnableCondition"));
        // A missing attribute leaves its slot at kColourUnset, which is what lets
        // applyThemeToButton fill it from the theme. Slots 0 and 1 are background and text, 2 and
        // 3 the same pair for the active state.
        button.layout.colours[0] = resolveColour(doc.GetAttribute(element, "BkgColour"), nullptr);
        button.layout.colours[1] = resolveColour(doc.GetAttribute(element, "FgColour"), nullptr);
        button.layout.colours[2] = resolveColour(doc.GetAttribute(element, "ActiveBkgColour"), nullptr);
        button.layout.colours[3] = resolveColour(doc.GetAttribute(element, "ActiveFgColour"), nullptr);
        button.layout.style = styleBits(doc.GetAttribute(element, "Style"));
        // More than one bit means that several styles were named. The button is still kept with
        // all of them; only the message is added.
        if (std::popcount(static_cast<uint32_t>(button.layout.style)) > 1 && logConsole != nullptr)
            logConsole->Print("ERROR: A button's style can be only one of the following \"Exit\", \"Iconize\", "
                              "\"Back\", \"Forward\" or \"Language\"");
        button.layout.fontSize = fontSizeAttribute(doc, element, logConsole);
        button.layout.fontWeight = fontWeightAttribute(doc, element);
        dialog.buttons.append(handle);
    }
    return dialog.buttons.count();
}
