// The dialog description parser: the dialogs of "Dialogs" (or
// "UninstallDialogs"), their attributes, task lists and sub-dialogs, the
// default buttons of a description that declares none, and the
// "ExitConfirmation" page.
#include <cstring>
#include <vector>

#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using element_attributes::equalsIgnoringCase;

namespace {

// Turns the dialog elements of the installation description into DialogDescription records. For
// each child of the chosen list, readDialogs calls readDialogDescription for the attributes, then
// readDialogElements for the contents, and readSubDialogs if the dialog is flagged for it. The
// attributes must come first, because they set `node` and `special`, which the later steps look
// up. readSubDialogs has readTaskList fill the tasks, then reads one sub-dialog per task through
// the same two steps. Button counts travel back up to readDialogs, which uses them to decide
// whether default buttons are generated.
struct SpecialKeyword {
    const char* word;
    int32_t flag;
};

// Several words may share a flag, as "1" and "BadFinish" do. No entry may use flag 0, which the
// lookup takes to mean an unknown word.
constexpr SpecialKeyword kSpecialKeywords[] = {
    {"BadFinish", kDialogBadFinish},
    {"1", kDialogBadFinish},
    {"HasSubDialogs", kDialogHasSubDialogs},
    {"AutoNext", kDialogAutoNext},
    {"Finish", kDialogFinish},
    {"WeakCondition", kDialogWeakCondition},
    {"Busy", kDialogBusy},
    {"Automated", kDialogAutomated},
    {"NoCaption", kDialogNoCaption},
    {"ShowUI", kDialogShowUI},
};

// `format` must contain exactly one %s, filled by `argument`.
void logTo(PConsole* console, const char* format, const char* argument) {
    if (console != nullptr) console->Print(format, argument);
}

// The element parsers of one dialog or sub-dialog, in their fixed order
// (fields first, so that their disk-space triggers precede the declared
// triggers). Answers the dialog's button count.
int32_t readDialogElements(Installer& installer, DialogDescription& dialog) {
    // `dialog.node` must already be set. Without the attribute the retain list stays as it was.
    const char* retain = installer.description.GetAttribute(dialog.node, "Retain");
    if (retain != nullptr) splitString(retain, ';', dialog.retain, 0);
    installer.readDialogFields(dialog);
    installer.readStaticElements(dialog);
    const int32_t buttons = installer.readDialogButtons(dialog);
    installer.readDialogTriggers(dialog);
    return buttons;
}

// The generated navigation buttons of a description without buttons.
struct DefaultButton {
    const char* caption;
    const char* action;
    // A negative shift also marks the button that is left out on pages without a way back.
    int32_t dialogShift;
    int32_t flags;
    int32_t x;
    int32_t y;
    int32_t hAlign;
};

// Next and Back are placed from the same edge at 100 and 190; with the width of 80 set below, that
// leaves a gap of 10 between them.
constexpr DefaultButton kDefaultButtons[] = {
    {"&Next", "", 1, kButtonNavigates, 100, 50, kAlignRight},
    {"&Cancel", "Cancel", 0, kButtonHasAction, 20, 50, kAlignLeft},
    {"&Back", "", -1, kButtonNavigates, 190, 50, kAlignRight},
};

void generateDefaultButtons(Installer& installer, DialogDescription& dialog) {
    const RefString setting = installer.getGlobalSetting("GenerateDefaultButtons");
    // Absent, empty, true or unreadable (-1) all generate.
    if (!setting.empty() && installer.variables.evaluateCondition(setting.c_str()) == 0) return;
    if (installer.verbosity > 1 && installer.logConsole != nullptr)
        installer.logConsole->Print("Generating default dialog buttons.");

    // Overrides any "w" and "h" the dialog declared.
    dialog.width = 500;
    dialog.height = 390;

    SharedHandle<StaticElementDescription> line = SharedHandle<StaticElementDescription>::make();
    line->type = kStaticHLine;
    line->layout.x = 1;
    line->layout.y = 70;
    line->layout.w = -1;
    line->layout.h = 1;
    line->layout.hAlign = kAlignLeft;
    line->layout.vAlign = kAlignBottom;
    dialog.staticElements.append(line);

    // These three pages, matched without regard to case, still get Next and Cancel.
    const bool withBack = !(equalsIgnoringCase(dialog.name, "Welcome") || equalsIgnoringCase(dialog.name, "Finish") ||
                            equalsIgnoringCase(dialog.name, "BadFinish"));
    for (const DefaultButton& defaults : kDefaultButtons) {
        if (defaults.dialogShift < 0 && !withBack) continue;
        // Each button needs its own object, since the list holds shared handles and a reused
        // object would show the last values in every entry.
        SharedHandle<ButtonDescription> button = SharedHandle<ButtonDescription>::make();
        copyTextSlot(button->caption, defaults.caption);
        copyTextSlot(button->action, defaults.action);
        button->dialogShift = defaults.dialogShift;
        button->flags = defaults.flags;
        button->layout.x = defaults.x;
        button->layout.y = defaults.y;
        button->layout.w = 80;
        button->layout.h = 30;
        button->layout.hAlign = defaults.hAlign;
        button->layout.vAlign = kAlignBottom;
        dialog.buttons.append(button);
    }
}

}  // namespace

// An element index out of range yields the empty dialog, with node 0 and an empty name, and logs
// nothing.
DialogDescription Installer::readDialogDescription(int32_t element) {
    DialogDescription dialog;
    if (element < 0 || element >= description.GetTagCount()) return dialog;

    const char* special = description.GetAttribute(element, "Special");
    if (special != nullptr) {
        DynArray<RefString> tokens;
        splitString(special, ';', tokens, 0);
        for (const RefString& token : tokens) {
            int32_t flag = 0;
            for (const SpecialKeyword& keyword : kSpecialKeywords) {
                if (equalsIgnoringCase(token.c_str(), keyword.word)) {
                    flag = keyword.flag;
                    break;
                }
            }
            if (flag == 0)
                logTo(logConsole, "WARNING: Unknown dialog special attribute encontered: %s", token.c_str());
            // Flags add up: "Finish;NoCaption" gives 0x8 | 0x80 = 0x88. An unknown word adds
            // nothing beyond its warning.
            dialog.special |= flag;
        }
    }
    // A frameless window style has no caption on any dialog: Frameless (0x1)
    // lands on NoCaption (0x80); the other style bits fall outside the byte.
    dialog.special |= (uiConfiguration.DialogsStyle << 7) & 0xFF;

    copyTextSlot(dialog.condition, description.GetAttribute(element, "Condition"));
    dialog.autoCondition = RefString(description.GetAttribute(element, "AutoCondition"));
    dialog.installerAlias = RefString(description.GetAttribute(element, "InstallerAlias"));
    dialog.width = element_attributes::intAttribute(description, element, "w", kDefaultDialogWidth);
    dialog.height = element_attributes::intAttribute(description, element, "h", kDefaultDialogHeight);
    dialog.backgroundColour = resolveColour(description.GetAttribute(element, "BkgColour"), nullptr);
    dialog.foregroundColour = resolveColour(description.GetAttribute(element, "FgColour"), nullptr);
    // Any nonzero result counts as true, including the -1 of an unreadable expression. Without the
    // attribute the value stays 0.
    if (const char* useMain = description.GetAttribute(element, "UseMainProgress"); useMain != nullptr)
        dialog.useMainProgress = variables.evaluateCondition(useMain) != 0 ? 1 : 0;

    copyTextSlot(dialog.name, description.GetName(element));
    dialog.node = element;
    return dialog;
}

// Prefers <TaskList> and otherwise takes the children of <SubDialogs> as the tasks. `fromTaskList`
// tells the caller which it was, because that decides how tasks and sub-dialogs are paired.
// Returns 0 on success and -1 when the dialog is not flagged or neither tag exists.
int32_t Installer::readTaskList(DialogDescription& dialog, bool& fromTaskList) {
    fromTaskList = false;
    if ((dialog.special & kDialogHasSubDialogs) == 0) return -1;
    int32_t list = description.FindNextChild(dialog.node, "TaskList");
    if (list >= 0) {
        fromTaskList = true;
    } else {
        list = description.FindNextChild(dialog.node, "SubDialogs");
    }
    if (list < 0) {
        logTo(logConsole, "ERROR: Could NOT find <TaskList> nor <SubDialogs> tag! (parent: %s)", dialog.name);
        return -1;
    }
    std::vector<int32_t> children;
    description.GetChildren(list, children);
    for (int32_t child : children) {
        TaskDescription task;
        copyTextSlot(task.name, description.GetName(child));
        copyTextSlot(task.currentLabel, description.GetAttribute(child, "CurrentLabel"));
        copyTextSlot(task.finishLabel, description.GetAttribute(child, "FinishLabel"));
        copyTextSlot(task.unreachedLabel, description.GetAttribute(child, "UnreachedLabel"));
        const char* show = description.GetAttribute(child, "ShowCondition");
        // Passes the limit explicitly, because the array overload would fill all 512 bytes while
        // copying a task keeps only 199 characters.
        copyTextSlot(task.showCondition, TaskDescription::kShowConditionKept + 1,
                     show != nullptr ? std::string_view(show) : std::string_view());
        copyTextSlot(task.enableCondition, description.GetAttribute(child, "EnableCondition"));
        dialog.tasks.append(task);
    }
    return 0;
}

// Returns the number of buttons in the sub-dialogs, or a negative value on failure; zero is
// therefore a success.
int32_t Installer::readSubDialogs(DialogDescription& dialog) {
    if ((dialog.special & kDialogHasSubDialogs) == 0) return -1;
    bool fromTaskList = false;
    if (const int32_t result = readTaskList(dialog, fromTaskList); result != 0) return result;

    // Looked up again because the tasks may have come from <TaskList>, which does not hold the
    // sub-dialogs.
    const int32_t container = description.FindNextChild(dialog.node, "SubDialogs");
    if (container < 0) {
        logTo(logConsole, "ERROR: Could NOT find <SubDialogs> tag! (parent: %s)", dialog.name);
        return -1;
    }
    std::vector<int32_t> children;
    description.GetChildren(container, children);
    // A mismatch is only logged; the loop below still runs once per task.
    if (static_cast<int32_t>(children.size()) != dialog.tasks.count() && logConsole != nullptr)
        logConsole->Print("ERROR: Tasks count is not the same as subdialogs count");

    int32_t buttons = 0;
    for (int32_t i = 0; i < dialog.tasks.count(); ++i) {
        int32_t element = -1;
        // Tasks from <TaskList> find their sub-dialog by tag name, others by position. With tasks
        // A, B, C and sub-dialogs C, A, task B is skipped and `subDialogs` ends as A, C, so its
        // indexes need not match those of `tasks`.
        if (fromTaskList) {
            element = description.FindNextChild(container, dialog.tasks[i].name);
        } else if (i < static_cast<int32_t>(children.size())) {
            element = children[static_cast<size_t>(i)];
        }
        if (element < 0) continue;
        // Only one level is read: a sub-dialog that is itself flagged HasSubDialogs gets no tasks
        // or sub-dialogs here.
        DialogDescription subDialog = readDialogDescription(element);
        buttons += readDialogElements(*this, subDialog);
        dialog.subDialogs.append(subDialog);
    }
    return buttons;
}

// Returns -1 at once when the list is missing, in which case the exit confirmation is not read
// either.
int32_t Installer::readDialogs(int32_t uninstall) {
    const int32_t list = description.FindNextTag(uninstall != 0 ? "UninstallDialogs" : "Dialogs");
    if (list < 0) return -1;

    int32_t result = 0;
    // Counts declared buttons only, across all dialogs read so far. If the first dialog has none,
    // the second two and the third none, only the first can get generated buttons.
    int32_t buttonTotal = 0;
    std::vector<int32_t> children;
    description.GetChildren(list, children);
    for (int32_t child : children) {
        if (result != 0) break;
        DialogDescription dialog = readDialogDescription(child);
        buttonTotal += readDialogElements(*this, dialog);
        if ((dialog.special & kDialogHasSubDialogs) != 0) {
            const int32_t subButtons = readSubDialogs(dialog);
            if (subButtons < 0) {
                // Ends the loop before the next child; the current dialog is still finished and
                // stored.
                result = subButtons;
            } else {
                buttonTotal += subButtons;
            }
        }
        // Only while no dialog so far (sub-dialogs included) declared a button.
        if (buttonTotal == 0) generateDefaultButtons(*this, dialog);
        // Stored last, once its elements, sub-dialogs and any generated buttons are in place.
        dialogs.append(dialog);
    }

    // Reached even after a sub-dialog failure. Only static elements and buttons are read for this
    // page, so its size, colours and flags are not taken from the element's attributes.
    const int32_t exitElement = description.FindNextTag("ExitConfirmation");
    if (exitElement >= 0) {
        hasExitConfirmation = true;
        exitConfirmation.node = exitElement;
        readStaticElements(exitConfirmation);
        readDialogButtons(exitConfirmation);
    }
    return result;
}
