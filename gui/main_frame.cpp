/*
 * Builds the installer's main window and turns buttons, keys, the timer and idle time into calls
 * on the controller and the WxGUI. The controller's position tells which page to refresh, while
 * the page's fields and buttons lie in a dialog list and a sub-dialog list, searched in that
 * order. Commands arriving while the WxGUI yields are not run at once: the timer's own yield keeps
 * the first and replays it afterwards. The window destroys itself when the controller has finished
 * or asks for the exit.
 */
#include "gui/main_frame.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/weakref.h>

#include "app/installation_controller.h"
#include "app/signals.h"
#include "foundation/console.h"
#include "foundation/stream.h"
#include "gui/controls/custom_control.h"
#include "gui/controls/fonts.h"
#include "gui/controls/images.h"
#include "gui/dialog_field.h"
#include "gui/installer_app.h"
#include "gui/message_dialogs.h"
#include "gui/page_layout.h"
#include "gui/wx_gui.h"
#include "installer/core/colour_theme.h"
#include "installer/core/installer.h"

namespace {

// The index is the task state, so the order must match it; state 4 is the one taskRowColour draws
// as inactive.
constexpr const char* kTaskStateAliases[5] = {"icon_not_started", "icon_current", "icon_good_finish",
                                              "icon_bad_finish", "icon_inactive"};

// The bytes of the payload file `alias`, or, without a payload (uninstall
// mode), of the installed file of that alias. False when none can be had.
bool readAliasBytes(Installer* installer, const char* alias, std::unique_ptr<char[]>& data, int64_t& size) {
    // Cleared first, so that an early failure does not leave the bytes of a previous call with the
    // caller.
    size = 0;
    data.reset();
    if (installer == nullptr) return false;
    if (!installer->hasNoPayload()) {
        ErrorChain err;
        installer->GetAliasData(err, alias, size, data);
        return !err && data && size > 0;
    }
    char path[kInstallerPathSize] = {};
    if (installer->getFileDestination(alias, path, sizeof path) != 0 || path[0] == '\0') return false;
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Icons are small; a file far larger than any icon is not read whole.
    constexpr int64_t kMaxIconBytes = 64 * 1024 * 1024;
    if (info.st_size <= 0 || info.st_size > kMaxIconBytes) return false;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    data.reset(new char[static_cast<size_t>(info.st_size)]);
    const size_t got = std::fread(data.get(), 1, static_cast<size_t>(info.st_size), file);
    std::fclose(file);
    // The file can change between stat and the read; a short read is given up rather than passed
    // on as a whole icon.
    if (got != static_cast<size_t>(info.st_size)) {
        data.reset();
        return false;
    }
    size = info.st_size;
    return true;
}

// The stop-watch of the idle handler's page refresh, shared by all frames.
wxStopWatch& idleStopWatch() {
    // Starts at the first call and is not reset by a new frame, which takes over the time already
    // elapsed.
    static wxStopWatch watch;
    return watch;
}

}  // namespace

// Without an owner the installer is null too, and the parts that depend on it (icons, theme
// colours, language menu) are left out. The panel comes before the text measurement and the
// handlers, because both use it.
MainFrame::MainFrame(WxGUI* owner, const wxString& title, const wxSize& size, long style)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size, style, "frame"),
      gui(owner),
      installer(owner != nullptr ? owner->getInstaller() : nullptr) {
    languageMenu = new wxMenu;
    progressTimer = new wxTimer;
    Centre(wxBOTH);
    if (DefaultGuiFont.IsOk()) SetFont(DefaultGuiFont);

    panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    if (DefaultGuiFont.IsOk()) panel->SetFont(DefaultGuiFont);
    bindDragHandlers(panel);

    // Must follow the panel's SetFont: measureText uses the panel's font.
    textHeight = measureText("The quick brown fox jumps over the lazy dog").GetHeight();

    // Window icon.
    std::unique_ptr<char[]> bytes;
    int64_t length = 0;
    // The loader takes a 32-bit length; a larger one would be cut by the cast, 4 GiB plus 10 bytes
    // becoming 10.
    if (readAliasBytes(installer, "AppIcon", bytes, length) && length <= static_cast<int64_t>(UINT32_MAX)) {
        wxImage image = LoadImageArray(bytes.get(), static_cast<uint32_t>(length));
        if (image.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(wxBitmap(image));
            if (icon.IsOk()) {
                appIcon = new wxIcon(icon);
                SetIcon(*appIcon);
            }
        }
    }

    loadTaskStateIcons();

    if (installer != nullptr && installer->hasColourTheme()) {
        const int64_t background = installer->getThemeColour(kThemeDialogBackground);
        const int64_t foreground = installer->getThemeColour(kThemeActiveText);
        // An unset colour is filtered out here, since colourFromRGB would turn it into some real
        // colour. The panel then keeps the toolkit's own.
        if (background != kColourUnset) panel->SetBackgroundColour(colourFromRGB(background));
        if (foreground != kColourUnset) panel->SetForegroundColour(colourFromRGB(foreground));
    }

    Bind(wxEVT_MENU, &MainFrame::onNextDialog, this, ID_NEXT_DIALOG);
    Bind(wxEVT_MENU, &MainFrame::onActivate, this, ID_ACTIVATE_WINDOW);
    progressTimer->SetOwner(this, ID_PROGRESS_TIMER);
    // Started before its handler is bound, which loses nothing: timer events are delivered by the
    // event loop, not inside this constructor.
    progressTimer->Start(kProgressTimerPeriod, wxTIMER_CONTINUOUS);
    Bind(wxEVT_TIMER, &MainFrame::onTimer, this, ID_PROGRESS_TIMER);
    Bind(wxEVT_SHOW, &MainFrame::onShow, this);
    Bind(wxEVT_IDLE, &MainFrame::onIdle, this);
    Bind(wxEVT_BUTTON, &MainFrame::onButtonCommand, this, ID_DEFAULT_BUTTON);
    // An accelerator arrives as a menu command, so Enter on a skinned page needs this binding
    // beside the one for buttons.
    Bind(wxEVT_MENU, &MainFrame::onButtonCommand, this, ID_DEFAULT_BUTTON);
    Bind(wxEVT_MENU, &MainFrame::onShowMnemonics, this, ID_SHOW_MNEMONICS);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::onClose, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::onCharHook, this);

    if (installer != nullptr && installer->hasColourTheme()) {
        // Skinned buttons are no native default buttons: Enter is an
        // accelerator. Mnemonics extend the table (page_buttons.cpp).
        wxAcceleratorEntry enter(wxACCEL_NORMAL, WXK_RETURN, ID_DEFAULT_BUTTON);
        SetAcceleratorTable(wxAcceleratorTable(1, &enter));
    }

    Bind(wxEVT_NAVIGATION_KEY, &MainFrame::onNavigation, this);
    // A navigation event does not climb to the parent window by itself, hence a binding on the
    // panel as well as on the frame.
    panel->Bind(wxEVT_NAVIGATION_KEY, &MainFrame::onNavigation, this);
    bindDragHandlers(this);

    // The thread events are delivered by the application object (which drops
    // them once this frame is gone); bound here as well for events posted to
    // the frame itself.
    Bind(wxEVT_TEXT, &MainFrame::onThreadProgress, this, ID_THREAD_PROGRESS);
    Bind(wxEVT_TEXT, &MainFrame::onThreadProgressTitle, this, ID_THREAD_PROGRESS_TITLE);
    Bind(wxEVT_TEXT, &MainFrame::onThreadLogText, this, ID_THREAD_LOG_TEXT);
    Bind(wxEVT_TEXT, &MainFrame::onThreadStatusText, this, ID_THREAD_STATUS_TEXT);

    if (installer != nullptr) {
        DynArray<RefString> names;
        installer->getLanguageNames(names);
        for (int32_t n = 0; n < names.count(); ++n) {
            // The id carries the language's index: the third name gets ID_LANGUAGE_MENU_FIRST + 2,
            // and onLanguage subtracts the base again.
            languageMenu->Append(ID_LANGUAGE_MENU_FIRST + n, wxString::FromUTF8(names[n].c_str()));
        }
        if (names.count() > 0) {
            Bind(wxEVT_MENU, &MainFrame::onLanguage, this, ID_LANGUAGE_MENU_FIRST,
                 ID_LANGUAGE_MENU_FIRST + names.count());
        }
    }
}

MainFrame::~MainFrame() {
    // The WxGUI is told first, while the frame's members are still whole.
    if (gui != nullptr) gui->frameDestroyed(this);
    if (progressTimer != nullptr) {
        progressTimer->Stop();
        delete progressTimer;
        progressTimer = nullptr;
    }
    delete[] taskStateImages;
    taskStateImages = nullptr;
    // The fields are objects of their own; their controls are children of the
    // panel and go with it.
    for (DynArray<DialogField*>* fields : {&dialogFields, &subDialogFields, &savedDialogFields, &savedSubDialogFields}) {
        // Each field must stand in only one of the four lists, or it would be deleted twice. This
        // runs before the base class destroys the child windows, so the fields go before their
        // controls.
        for (DialogField* field : *fields) delete field;
        fields->clear();
    }
    savedControlRoutes.clear();
    savedDialogControls.clear();
    savedSubDialogControls.clear();
    savedDialogButtons.clear();
    savedSubDialogButtons.clear();
    exitPageControls.clear();
    exitPageButtons.clear();
    dialogButtons.clear();
    subDialogButtons.clear();
    dialogControls.clear();
    subDialogControls.clear();
    retainedControls.clear();
    controlRoutes.clear();
    taskList.clear();
    delete languageMenu;
    languageMenu = nullptr;
    delete appIcon;
    appIcon = nullptr;
}

// ---- Helpers ------------------------------------------------------------------

wxSize MainFrame::measureText(const char* text) {
    // Without a text or a panel the answer is 0 by 0, so callers need no test of their own.
    if (text == nullptr || panel == nullptr) return wxSize(0, 0);
    wxClientDC dc(panel);
    dc.SetFont(panel->GetFont());
    wxCoord width = 0;
    wxCoord height = 0;
    dc.GetTextExtent(wxString::FromUTF8(text), &width, &height);
    return wxSize(width, height);
}

// Red is the lowest byte: 0x336699 gives red 0x99 (153), green 0x66 (102) and blue 0x33 (51). Bits
// above the 24th are ignored.
wxColour MainFrame::colourFromRGB(int64_t value) {
    const uint32_t rgb = static_cast<uint32_t>(value);
    return wxColour(static_cast<unsigned char>(rgb & 0xFF), static_cast<unsigned char>((rgb >> 8) & 0xFF),
                    static_cast<unsigned char>((rgb >> 16) & 0xFF), 255);
}

wxColour MainFrame::taskRowColour(int32_t state) const {
    const bool disabled = state == 4;
    if (installer != nullptr && installer->hasColourTheme())
        return colourFromRGB(installer->getThemeColour(disabled ? kThemeInactiveText : kThemeActiveText));
    return wxSystemSettings::GetColour(disabled ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_WINDOWTEXT);
}

void MainFrame::loadTaskStateIcons() {
    // The old set goes first, so a failed reload leaves no icons rather than old ones. The member
    // is thus either null or an array of exactly five.
    delete[] taskStateImages;
    taskStateImages = nullptr;
    auto* images = new wxImage[5];
    for (int32_t state = 0; state < 5; ++state) {
        std::unique_ptr<char[]> bytes;
        int64_t length = 0;
        if (!readAliasBytes(installer, kTaskStateAliases[state], bytes, length) ||
            length > static_cast<int64_t>(UINT32_MAX)) {
            // "No icon data": all five or none.
            if (installer != nullptr && installer->getLogConsole() != nullptr && installer->getVerbosity() >= 2) {
                installer->getLogConsole()->Print("No icon data (%s)", kTaskStateAliases[state]);
            }
            delete[] images;
            return;
        }
        images[state] = LoadImageArray(bytes.get(), static_cast<uint32_t>(length));
    }
    taskStateImages = images;
}

// Mouse events do not propagate to the parent, so every window that should drag the frame has to
// be bound itself.
void MainFrame::bindDragHandlers(wxWindow* window) {
    if (window == nullptr) return;
    window->Bind(wxEVT_LEFT_DOWN, &MainFrame::onDragStart, this);
    window->Bind(wxEVT_LEFT_UP, &MainFrame::onDragEnd, this);
    window->Bind(wxEVT_MOTION, &MainFrame::onDragMove, this);
}

// The pointer leads into one of the lists and is good only until that list changes, for instance
// when the page is rebuilt.
PageButtonEntry* MainFrame::findButton(int32_t id) {
    for (DynArray<PageButtonEntry>* buttons : {&dialogButtons, &subDialogButtons}) {
        for (PageButtonEntry& entry : *buttons) {
            if (entry.id == id) return &entry;
        }
    }
    return nullptr;
}

// Looks in the dialog, the sub-dialog and then the retained controls, ignoring case. In the first
// two an entry without a window lets the search continue in the next list; among the retained ones
// the first match is final, even when its window is null.
wxWindow* MainFrame::findControlIn(const DynArray<PageElementEntry>& dialog, const DynArray<PageElementEntry>& subDialog,
                                   const DynArray<PageElementEntry>& retained, const char* name) {
    if (name == nullptr) return nullptr;
    for (const DynArray<PageElementEntry>* elements : {&dialog, &subDialog}) {
        for (const PageElementEntry& entry : *elements) {
            if (strcasecmp(entry.name, name) != 0) continue;
            if (entry.window != nullptr) return entry.window;
            // The first match without window passes the search on.
            break;
        }
    }
    for (const PageElementEntry& entry : retained) {
        if (strcasecmp(entry.name, name) == 0) return entry.window;
    }
    return nullptr;
}

wxWindow* MainFrame::findControlByName(const char* name) {
    return findControlIn(dialogControls, subDialogControls, retainedControls, name);
}

void MainFrame::orderTabsByReadingOrder() {
    if (panel == nullptr) return;
    // The page area stands first (it starts at the page's top) and orders
    // what it holds the same way.
    for (wxWindow* parent : {static_cast<wxWindow*>(panel), static_cast<wxWindow*>(pageArea)}) {
        if (parent == nullptr) continue;
        // A copy is needed because the moves below reorder the very list that the panel returns.
        std::vector<wxWindow*> children(parent->GetChildren().begin(), parent->GetChildren().end());
        // Also keeps order[0] and front() valid, which need at least one child.
        if (children.size() < 2) continue;
        std::vector<PageRect> rects;
        rects.reserve(children.size());
        for (wxWindow* child : children) {
            const wxRect rect = child->GetRect();
            rects.push_back({rect.x, rect.y, rect.width, rect.height});
        }
        const std::vector<size_t> order = readingOrder(rects);
        // The first leads the list, every other follows the one before it.
        if (children[order[0]] != children.front()) children[order[0]]->MoveBeforeInTabOrder(children.front());
        // Chaining each child to its predecessor settles the whole order: for {2, 0, 1} child 2
        // goes to the front, 0 is put after 2, and 1 after 0.
        for (size_t k = 1; k < order.size(); ++k) children[order[k]]->MoveAfterInTabOrder(children[order[k - 1]]);
    }
}

// Tries in turn the button pressed last, the first check box of a page with no other shown fields,
// the default button, and any usable button. Unless forced, it does nothing while the window is
// inactive, so the focus is not pulled away from elsewhere. Along the way it records
// defaultButtonId, which Enter relies on.
void MainFrame::focusDefaultControl(bool force) {
    if (!IsActive() && !force) return;
    if (pressedButton != nullptr && pressedButton->IsShown() && pressedButton->IsEnabled()) {
        pressedButton->SetFocus();
        return;
    }
    // A page that asks only for check boxes (a licence to accept) starts on
    // its first one: the choice is made before the default button is met.
    wxWindow* firstChoice = nullptr;
    bool onlyChoices = true;
    for (DynArray<DialogField*>* fields : {&dialogFields, &subDialogFields}) {
        for (DialogField* field : *fields) {
            // Hidden fields and those without a description do not count; a single shown field of
            // another type rules the check box start out.
            if (field == nullptr || !field->description || !field->shown) continue;
            if (field->description->type != kFieldCheckBox) onlyChoices = false;
            wxWindow* control = field->mainControl;
            if (firstChoice == nullptr && control != nullptr && control->IsShown() && control->IsEnabled())
                firstChoice = control;
        }
    }
    if (onlyChoices && firstChoice != nullptr) {
        // The focus goes to the check box, but Enter must still find the page's default button, so
        // its id is recorded before returning.
        for (DynArray<PageButtonEntry>* buttons : {&dialogButtons, &subDialogButtons}) {
            for (PageButtonEntry& entry : *buttons)
                if ((entry.flags & kButtonDefault) != 0) defaultButtonId = entry.id;
        }
        firstChoice->SetFocus();
        return;
    }
    for (DynArray<PageButtonEntry>* buttons : {&dialogButtons, &subDialogButtons}) {
        for (PageButtonEntry& entry : *buttons) {
            if ((entry.flags & kButtonDefault) == 0) continue;
            // Recorded even when the button is hidden or disabled and cannot take the focus;
            // onButtonCommand tests the window again when Enter comes.
            defaultButtonId = entry.id;
            if (entry.window != nullptr && entry.window->IsShown() && entry.window->IsEnabled()) {
                entry.window->SetFocus();
                return;
            }
        }
    }
    // Reached when no default button can take the focus; the first shown and enabled button of
    // either list gets it.
    for (DynArray<PageButtonEntry>* buttons : {&dialogButtons, &subDialogButtons}) {
        for (PageButtonEntry& entry : *buttons) {
            if ((entry.flags & kButtonDefault) != 0) defaultButtonId = entry.id;
            if (entry.window != nullptr && entry.window->IsShown() && entry.window->IsEnabled()) {
                entry.window->SetFocus();
                return;
            }
        }
    }
}

// ---- Event handlers -------------------------------------------------------------

void MainFrame::onActivate(wxCommandEvent&) {
    // With this style bit the window is not brought up, but document opening is enabled all the
    // same.
    if (installer != nullptr && (installer->getUIConfiguration()->DialogsStyle & 2) != 0) {
        DocumentOpeningEnabled = true;
        return;
    }
    Show();
    Raise();
    SetFocus();
    activateApplication();
    // Lets the pending show and activation events run before the focus is set. The argument makes
    // a nested yield return quietly instead of being reported as an error.
    if (wxTheApp != nullptr) wxTheApp->Yield(true);
    focusDefaultControl(true);
    DocumentOpeningEnabled = true;
}

void MainFrame::onNextDialog(wxCommandEvent&) {
    // Inside processEvents' yield a shift now would rebuild the page under
    // the caller.
    if (gui == nullptr || heldByYield(kHeldNextDialog)) return;
    if (installer != nullptr && installer->getInstallerState() == 1) return;
    if (InstallationController* controller = gui->getController()) controller->shiftDialogs(1);
}

void MainFrame::onTimer(wxTimerEvent&) {
    // A signal only set a flag; the cancel it asks for runs here, on the GUI
    // thread (the controller's cancel request asks the user).
    processPendingSignal();
    // The idle work is also driven from here, so the exit check and the page refresh go on when
    // the toolkit sends no idle events.
    wxIdleEvent idle;
    onIdle(idle);
    if (gui == nullptr || installer == nullptr) return;
    if (installer->getInstallerState() == 1) return;
    // The yield may run the delayed destruction of this frame.
    const wxWeakRef<MainFrame> alive(this);
    timerYield = true;
    gui->processEvents();
    // Once the frame is gone no member may be touched, not even to reset timerYield.
    if (!alive) return;
    timerYield = false;
    // Taken out and cleared before the replay, so the replayed handler starts with an empty slot
    // and the command cannot run twice.
    const int32_t held = heldCommand;
    heldCommand = kNothingHeld;
    if (held == kNothingHeld || IsBeingDeleted()) return;
    if (held == kHeldNextDialog) {
        wxCommandEvent again(wxEVT_MENU, ID_NEXT_DIALOG);
        onNextDialog(again);
    } else {
        // Any held value other than kHeldNextDialog is the id of the button command, so no button
        // may use that value as its id.
        wxCommandEvent again(wxEVT_BUTTON, held);
        onButtonCommand(again);
    }
}

// True tells the caller to stop, whether the command was kept or dropped. Only the timer's yield
// keeps one, and only the first: of two buttons pressed during it, the second is lost. Callers
// must have checked gui for null.
bool MainFrame::heldByYield(int32_t command) {
    if (!gui->isYielding()) return false;
    if (timerYield && heldCommand == kNothingHeld) heldCommand = command;
    return true;
}

void MainFrame::onIdle(wxIdleEvent&) {
    if (installer == nullptr || gui == nullptr) return;
    InstallationController* controller = gui->getController();
    if (controller != nullptr && (controller->isFinished() || controller->isExitRequested())) {
        // Destroy on a frame is delayed, so further idle events can still arrive here; the test
        // prevents a second request.
        if (!IsBeingDeleted()) Destroy();
        return;
    }
    wxStopWatch& watch = idleStopWatch();
    // The period is in microseconds. The watch restarts before the checks below, so a refresh
    // skipped because of a yield waits for another full period.
    if (watch.TimeInMicro() < kIdleUpdatePeriod) return;
    watch.Start();
    if (controller == nullptr || gui->isYielding()) return;
    const DialogPosition position = controller->getPosition();
    gui->updateDialog(position.dialog, position.subDialog, 1, 0);
}

void MainFrame::onShow(wxShowEvent& event) {
    if (event.IsShown()) {
        if (panel != nullptr) panel->SetFocus();
        Refresh();
        Update();
    }
    event.Skip();
}

// Performs the button's actions first and then either shifts the pages or refreshes the current
// one. A button with both flags therefore acts on the page before leaving it.
void MainFrame::runButton(PageButtonEntry& entry) {
    InstallationController* controller = gui != nullptr ? gui->getController() : nullptr;
    if (controller == nullptr) return;
    // While an installing operation runs on its worker, the page must not be
    // left: the run would go on behind other pages and an exit would cut it
    // off. Buttons without a shift (Cancel asks and is refused) still work.
    if ((entry.flags & kButtonNavigates) != 0 && installer != nullptr && installer->getInstallerState() == 1) return;
    // Copied out because the entry lies in a list that the actions can change; after them only
    // these copies are used.
    wxWindow* window = entry.window;
    const int32_t flags = entry.flags;
    const int32_t shift = entry.dialogShift;
    if ((flags & kButtonHasAction) != 0) {
        // The actions may rebuild the page: the entry is read before.
        const std::string actions(entry.action);
        controller->performButtonActions(actions.c_str());
        if (gui == nullptr) return;
    }
    if ((flags & kButtonNavigates) == 0) {
        if (gui == nullptr) return;
        // Set before the focus call below, which gives this button the focus back if it is still
        // shown and enabled.
        pressedButton = window;
        const DialogPosition position = controller->getPosition();
        gui->updateDialog(position.dialog, position.subDialog, 31, 1);
        focusDefaultControl(false);
    } else {
        controller->shiftDialogs(shift);
    }
}

void MainFrame::onButtonCommand(wxCommandEvent& event) {
    if (installer == nullptr || gui == nullptr) return;
    int32_t id = event.GetId();
    // Tested before the id is resolved: a held Enter keeps ID_DEFAULT_BUTTON and is matched with
    // the focus and default button of the moment it is replayed.
    if (heldByYield(id)) return;
    if (id == ID_DEFAULT_BUTTON) {
        // In a text input Enter moves on to the next control, as Tab does, and presses no button.
        if (textInputFocused) {
            wxWindow* focused = wxWindow::FindFocus();
            if (focused != nullptr && focused->GetParent() != nullptr) {
                focused->GetParent()->NavigateIn(wxNavigationKeyEvent::IsForward);
            }
            return;
        }
        // Enter presses the skinned button that has the focus, as it would a
        // native one; on a check box or radio button it is the page's.
        auto* focusedControl = dynamic_cast<wxCustomControl*>(wxWindow::FindFocus());
        if (focusedControl != nullptr && focusedControl->ClicksOnEnter() && focusedControl->IsControlEnabled() &&
            focusedControl->IsShown()) {
            focusedControl->SendClick(focusedControl->GetId());
            return;
        }
        id = defaultButtonId;
    }
    PageButtonEntry* entry = findButton(id);
    // Ids that are not on the page, such as a default button left from an earlier one, end here,
    // as do disabled buttons.
    if (entry == nullptr || entry->window == nullptr || !entry->window->IsEnabled()) return;
    runButton(*entry);
}

// Toggles the display by sending the default button an Alt key event whose Alt state is the new
// setting. Without such a button the flag still changes.
void MainFrame::onShowMnemonics(wxCommandEvent&) {
    mnemonicsShown = !mnemonicsShown;
    PageButtonEntry* entry = findButton(defaultButtonId);
    if (entry == nullptr || entry->window == nullptr) return;
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_ALT;
    key.SetAltDown(mnemonicsShown);
    key.SetEventObject(entry->window);
    key.SetId(entry->window->GetId());
    // The event is copied into the queue, so the local object may go out of scope before it is
    // handled.
    wxPostEvent(entry->window->GetEventHandler(), key);
}

void MainFrame::onClose(wxCloseEvent& event) {
    // A close that cannot be vetoed asks nothing and skips the revert below: the window is
    // destroyed straight away.
    if (event.CanVeto() && gui != nullptr && !gui->confirmCancel()) {
        event.Veto();
        return;
    }
    // A confirmed close is a cancel: the run's outcome must say so.
    if (gui != nullptr) gui->noteCloseConfirmed();
    // After the installing run changed the system the cancel first reverts
    // it; the window closes when the controller asks for the exit.
    InstallationController* controller = gui != nullptr ? gui->getController() : nullptr;
    if (event.CanVeto() && controller != nullptr && controller->isRevertDueOnCancel()) {
        // The veto keeps the window open during the revert; onIdle destroys it once the controller
        // requests the exit.
        event.Veto();
        controller->acceptCancel();
        return;
    }
    Destroy();
}

void MainFrame::onNavigation(wxNavigationKeyEvent& event) {
    navigateForward = event.GetDirection();
    event.Skip();
}

namespace {

// True for a native radio button that is not its group's stop: the group is
// one stop of the Tab key, its chosen option (its first while none is).
bool isSkippedRadio(wxWindow* window) {
    // With options A, B and C and C chosen, A and B are skipped; with none chosen, only A is a
    // stop.
    auto* radio = dynamic_cast<wxRadioButton*>(window);
    if (radio == nullptr || radio->GetValue()) return false;
    wxRadioButton* first = radio->GetFirstInGroup();
    // A chosen option that is hidden or disabled does not count, since the group would then have
    // no stop that can be reached.
    for (wxRadioButton* option = first; option != nullptr; option = option->GetNextInGroup())
        if (option->GetValue() && option->IsShown() && option->IsEnabled()) return true;
    return radio != first;
}

// True for a panel that only holds what a page shows (a text element's box):
// it would take the focus itself and show none.
bool isDecorativePanel(wxWindow* window) {
    // A custom control stays a stop even if it is a panel as well.
    if (dynamic_cast<wxPanel*>(window) == nullptr || dynamic_cast<wxCustomControl*>(window) != nullptr) return false;
    for (wxWindow* child : window->GetChildren())
        if (child->CanAcceptFocusFromKeyboard()) return false;
    return true;
}

}  // namespace

// Moves the focus to the next or previous stop, going round at the ends. False means there is no
// stop and the focus was not changed.
bool MainFrame::moveFocus(bool forward) {
    if (panel == nullptr) return false;
    // A page that scrolls has its fields in pageArea: they are stops in the
    // area's place, and the area scrolls the focused one into view.
    const bool areaHolds = pageArea != nullptr && pageArea->IsShown();
    // The page's own child that holds the focus (a composite control's inner
    // window counts as the control).
    wxWindow* focused = wxWindow::FindFocus();
    // Climbs from an inner window to the direct child of the panel or page area. A focus outside
    // the panel ends as null and matches no stop.
    while (focused != nullptr && focused->GetParent() != panel && !(areaHolds && focused->GetParent() == pageArea))
        focused = focused->GetParent();
    std::vector<wxWindow*> stops;
    const auto addStops = [&stops](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            if (!child->CanAcceptFocusFromKeyboard() || isSkippedRadio(child) || isDecorativePanel(child)) continue;
            stops.push_back(child);
        }
    };
    // Takes the children in tab order, the one orderTabsByReadingOrder sets up, with the page
    // area's own children in the area's place. A hidden area adds nothing.
    for (wxWindow* child : panel->GetChildren()) {
        if (child == pageArea) {
            if (areaHolds) addStops(pageArea);
            continue;
        }
        if (!child->CanAcceptFocusFromKeyboard() || isSkippedRadio(child) || isDecorativePanel(child)) continue;
        stops.push_back(child);
    }
    if (stops.empty()) return false;
    const auto at = std::find(stops.begin(), stops.end(), focused);
    const size_t count = stops.size();
    size_t next = 0;
    if (at == stops.end()) {
        // With no current stop, forward starts at the first and backward at the last.
        next = forward ? 0 : count - 1;
    } else {
        const size_t index = static_cast<size_t>(at - stops.begin());
        // Adding count before subtracting keeps the unsigned index from going below zero: with 5
        // stops, back from 0 gives (0 + 5 - 1) % 5 = 4, and forward from 4 gives 0.
        next = forward ? (index + 1) % count : (index + count - 1) % count;
    }
    stops[next]->SetFocus();
    return true;
}

void MainFrame::onLanguage(wxCommandEvent& event) {
    InstallationController* controller = gui != nullptr ? gui->getController() : nullptr;
    if (controller != nullptr) controller->selectLanguage(event.GetId() - ID_LANGUAGE_MENU_FIRST);
}

void MainFrame::onControlEvent(wxCommandEvent& event) {
    for (const ControlRoute& route : controlRoutes) {
        if (route.id == event.GetId() && route.field != nullptr) {
            route.field->OnAction(event.GetId());
            // Leaves the loop at once: a field's action can rebuild the page and with it the
            // routes being walked.
            return;
        }
    }
}

void MainFrame::onDragStart(wxMouseEvent& event) {
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    // The capture keeps motion events coming when a quick move takes the pointer off the window.
    if (window != nullptr && !window->HasCapture()) window->CaptureMouse();
    const wxPoint pointer = wxGetMousePosition();
    const wxPoint position = GetPosition();
    // The grip point inside the frame stays fixed while dragging. Gripped at (500, 300) with the
    // frame at (400, 250), the offset is (100, 50); a pointer at (520, 310) then puts the frame at
    // (420, 260).
    dragOffsetX = pointer.x - position.x;
    dragOffsetY = pointer.y - position.y;
    dragging = true;
    event.Skip();
}

void MainFrame::onDragMove(wxMouseEvent& event) {
    // The button state is tested besides the flag, so that a missed button release does not leave
    // the frame following the pointer.
    if (dragging && event.Dragging() && event.LeftIsDown()) {
        const wxPoint pointer = wxGetMousePosition();
        Move(pointer.x - dragOffsetX, pointer.y - dragOffsetY);
    }
    event.Skip();
}

void MainFrame::onDragEnd(wxMouseEvent& event) {
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    // Releasing a mouse that is not captured is an error in the toolkit, hence the test.
    if (window != nullptr && window->HasCapture() && dragging) window->ReleaseMouse();
    dragging = false;
    event.Skip();
}

// The progress and log events serve only as a signal, and the WxGUI holds the data; the status and
// title handlers take their text from the event.
void MainFrame::onThreadProgress(wxCommandEvent&) {
    if (gui != nullptr) gui->updateProgressBar();
}

void MainFrame::onThreadLogText(wxCommandEvent&) {
    if (gui != nullptr) gui->flushLogLines();
}

void MainFrame::onThreadStatusText(wxCommandEvent& event) {
    if (gui != nullptr) gui->updateStatusText(event.GetString());
}

void MainFrame::onThreadProgressTitle(wxCommandEvent& event) {
    if (gui != nullptr) gui->updateProgressTitle(event.GetString());
}

wxSize MainFrame::pageSize() {
    // Shared by all frames and kept between calls, so the last known size can stand in while the
    // client area is 0 by 0.
    static wxSize stored(0, 0);
    const wxSize client = GetClientSize();
    if (client.GetWidth() > 0 || client.GetHeight() > 0) {
        stored = client;
        return client;
    }
    // A stored size is reused only with both sides positive; otherwise the size set for the
    // current dialog replaces it. Without a controller the stored value is returned as it is, 0 by
    // 0 at the start.
    if (stored.GetWidth() > 0 && stored.GetHeight() > 0) return stored;
    if (installer != nullptr && gui != nullptr && gui->getController() != nullptr) {
        const int32_t d = gui->getController()->getPosition().dialog;
        stored = wxSize(installer->getDialogWidth(d), installer->getDialogHeight(d));
    }
    return stored;
}
