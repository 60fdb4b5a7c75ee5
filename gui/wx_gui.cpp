/*
 * Drives the installer's window: it builds and shows pages, swaps them out for the exit
 * confirmation and back, and reports progress, status and log text. run enters the toolkit's loop,
 * startUI makes the frame, and the page methods return early while mainFrame is null. Progress,
 * status and log calls leave their data in atomics, in the queue under logMutex or in the event
 * itself and post an event; the update methods then touch the controls. Questions and messages to
 * the user go through runOnGuiThread, which holds a worker until they are answered.
 */
#include "gui/wx_gui.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/mimetype.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/installation_controller.h"
#include "app/startup.h"
#include "foundation/console.h"
#include "foundation/text_utils.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"
#include "gui/controls/images.h"
#include "gui/controls/progress_bars.h"
#include "gui/controls/splash_screen.h"
#include "gui/controls/toggle_controls.h"
#include "gui/dialog_field.h"
#include "gui/fields/field_common.h"
#include "gui/installer_app.h"
#include "gui/main_frame.h"
#include "gui/message_dialogs.h"
#include "gui/open_url.h"
#include "gui/page_layout.h"
#include "installer/core/colour_theme.h"
#include "installer/core/installer.h"
#include "installer/core/variable_manager.h"

// Gate for openDocument: while this is false, it reports error -2 and starts nothing.
bool DocumentOpeningEnabled = false;

namespace {

using FieldSupport::fromUtf8;

// The frame style of a page with caption.
long captionFrameStyle(Installer* installer) {
    // DialogsStyle 1 means a frame without decoration. fitScalesToScreen and showDialog test the
    // same value and then leave out the border and caption sizes, so the three places must agree.
    if (installer != nullptr && installer->getUIConfiguration()->DialogsStyle == 1) return 0;
    return wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN;
}

// The toolkit keeps a window's decoration from its creation on GTK; a later
// change of the caption style needs the window itself told.
extern "C" void gtk_window_set_decorated(void* window, int setting);

// Picture elements differ from the others in that their window may be missing while the bitmap is
// already loaded; the callers then have createImageWindow make it when the element is to be shown.
bool isPictureElement(const PageElementEntry& entry) {
    return entry.type == kStaticImage || entry.type == kStaticSlideShow;
}

}  // namespace

const char* defaultMessageTitle(int32_t type) {
    switch (type) {
    case kMessageWarning:
        return "Zyndo Installer Warning";
    case kMessageError:
        return "Zyndo Installer Error";
    default:
        // Also for a type outside 0 to 2: never a title read past the table.
        return "Zyndo Installer Information";
    }
}

void logGuiControl(Installer* installer, int32_t id, const char* kind, const char* name, int32_t x, int32_t y,
                   int32_t w, int32_t h) {
    // Written at verbosity 2 and above. Null strings are printed as empty ones, because a null for
    // %s is undefined in printf-style formatting.
    if (installer == nullptr || installer->getVerbosity() < 2) return;
    PConsole* console = installer->getLogConsole();
    if (console == nullptr) return;
    console->Print("GUI control %d %s %s %d %d %d %d", id, kind != nullptr ? kind : "", name != nullptr ? name : "", x,
                   y, w, h);
    console->Flush();
}

void logGuiPage(Installer* installer, int32_t d, int32_t s, const char* name, int32_t state) {
    if (installer == nullptr || installer->getVerbosity() < 2) return;
    PConsole* console = installer->getLogConsole();
    if (console == nullptr) return;
    console->Print("GUI page %d %d %s state=%d", d, s, name != nullptr ? name : "", state);
    console->Flush();
}

// The constructing thread is recorded as the GUI thread, and isGuiThread compares against it from
// then on, so the object must be made on the thread that will run the toolkit's loop. The log
// mutex is recursive: a thread that already holds it can lock it again without blocking itself.
WxGUI::WxGUI(int32_t uninstallMode, bool showConsole)
    : GenericUI(uninstallMode, 0), showConsoleWindows(showConsole), guiThread(pthread_self()) {
    yieldTimer.Start();
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&logMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

WxGUI::~WxGUI() {
    // The frame can outlive this object, so its back pointer is cleared before anything else is
    // torn down.
    if (mainFrame != nullptr) mainFrame->gui = nullptr;
    pthread_mutex_destroy(&logMutex);
    if (splashWindow != nullptr) {
        splashWindow->Destroy();
        splashWindow = nullptr;
    }
    if (TheGUI == this) TheGUI = nullptr;
}

void WxGUI::setController(InstallationController* controller) {
    GenericUI::setController(controller);
    // The global controller follows this object only when it is the current GUI or when there is
    // none; a second GUI object does not replace the controller of the first.
    if (TheGUI == this || TheGUI == nullptr) TheController = controller;
}

void WxGUI::setMessageBoxFunction(MessageBoxFunction function) { messageBox = std::move(function); }
void WxGUI::setEventSink(EventSink sink) { eventSink = std::move(sink); }
void WxGUI::setYieldFunction(std::function<void()> yield) { yieldFunction = std::move(yield); }

void WxGUI::setLogView(wxTextCtrl* view) {
    logView = view;
    // The flag mirrors the pointer so that addLogLine can test for a view from another thread
    // without taking the mutex. Whoever changes logView has to store the flag too.
    logViewPresent.store(view != nullptr);
}

bool WxGUI::isGuiThread() const { return pthread_equal(pthread_self(), guiThread) != 0; }

// With an event sink set, the sink gets the event in place of the toolkit's queue, on the calling
// thread.
void WxGUI::postEvent(int32_t id, const wxString& text) {
    if (eventSink) {
        eventSink(id, text);
    } else {
        postThreadEvent(id, text);
    }
}

// A message box function that was set replaces the toolkit's box completely, and its result is
// returned as the answer, so it must use the toolkit's codes such as wxYES and wxOK.
int WxGUI::showMessageBox(const wxString& text, const wxString& title, long style) {
    if (messageBox) return messageBox(text, title, style);
    return wxMessageBox(text, title, style, nullptr);
}

void WxGUI::runOnGuiThread(const std::function<void()>& work) {
    // Running the work directly on the GUI thread is needed, not just quicker: that thread would
    // otherwise wait for a call that only its own loop can carry out. The same holds without an
    // application object, where nothing would take the queued call.
    if (isGuiThread() || wxTheApp == nullptr) {
        work();
        return;
    }
    // A worker (a trigger while loading, a document run action) waits here
    // until the GUI thread has done the work: message boxes and program starts
    // belong to the GUI thread.
    struct Handshake {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // The handshake is shared because the waiting thread can wake and return while the queued call
    // is still finishing with the mutex. The work itself can be captured by reference, since its
    // owner stays blocked until it has run. The caller must hold no lock that the work or the GUI
    // thread needs, or both wait forever.
    auto handshake = std::make_shared<Handshake>();
    wxTheApp->CallAfter([handshake, &work] {
        work();
        std::lock_guard<std::mutex> lock(handshake->mutex);
        handshake->finished = true;
        handshake->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(handshake->mutex);
    // The predicate covers the case that the work finished before the wait began, when the
    // notification has already passed, and also wakeups without a notification.
    handshake->done.wait(lock, [&] { return handshake->finished; });
}

bool WxGUI::conditionHolds(const char* condition) {
    // An empty condition counts as true, as does any condition while there is no installer to
    // evaluate it. Callers that must leave unconditioned elements untouched therefore have to test
    // for the empty string themselves.
    if (condition == nullptr || condition[0] == '\0' || installer_ == nullptr) return true;
    return installer_->getVariableManager()->evaluateCondition(condition) != 0;
}

void WxGUI::refreshFrame() {
    if (mainFrame == nullptr) return;
    mainFrame->Refresh();
    mainFrame->Update();
}

// ---- Run and start ----------------------------------------------------------

int32_t WxGUI::run(StartRoutine routine, UserInterfaceContext* context, InstallationController*) {
    // A null routine keeps the start routine and context that were stored before.
    if (routine != nullptr) {
        startRoutine = routine;
        startContext = context;
    }
    // One element, the executable path as a wide string of at most 260
    // characters.
    wxString path = wxString::FromUTF8(getProgramPath());
    if (path.length() > 260) path.Truncate(260);
    // The toolkit takes writable argument strings, so the path is copied to a buffer of its own.
    // The length plus one takes the terminating zero along, and the argument list ends with a null
    // pointer as a main function's does.
    std::wstring wide = path.ToStdWstring();
    std::unique_ptr<wxChar[]> argument(new wxChar[wide.size() + 1]);
    std::wmemcpy(argument.get(), wide.c_str(), wide.size() + 1);
    wxChar* argv[2] = {argument.get(), nullptr};
    int argc = 1;
    // The toolkit makes its application object with the creator set here,
    // not one a static object registers: a program linking this library
    // for other parts keeps its own.
    wxApp::SetInitializerFunction(createInstallerApp);
    const int result = wxEntry(argc, argv);
    // The order of these tests sets their rank: an exit code set explicitly wins, then a confirmed
    // close or a failed or exiting controller gives -1, and the toolkit's own result counts last.
    if (exitCodeSet_) return exitCode_;
    // A cancelled or failed run never reports success; the console says the
    // same through its start routine.
    if (closeConfirmed) return -1;
    if (controller_ != nullptr && (controller_->isExitRequested() || controller_->hasFailed())) return -1;
    return result;
}

int32_t WxGUI::startUI() {
    // The scales have to be final before the font and the frame are made, because the frame is
    // sized with ScaledLength. Calibration comes first and the fit to the screen then shrinks its
    // result.
    CalibrateFontScale();
    fitScalesToScreen();
    InitDefaultGuiFont(installer_ != nullptr ? installer_->getUIConfiguration()->DialogsStyle : 0);
    int32_t autoNext = 0;
    MainFrame* frame = createMainFrame(autoNext);
    if (frame != nullptr) {
        if (wxTheApp != nullptr) wxTheApp->SetTopWindow(frame);
        // Queued, not handled at once: both events wait until the loop processes them, by which
        // time the frame is complete and the splash window below is gone.
        wxQueueEvent(frame->GetEventHandler(), new wxCommandEvent(wxEVT_MENU, ID_ACTIVATE_WINDOW));
        if (autoNext > 0) wxQueueEvent(frame->GetEventHandler(), new wxCommandEvent(wxEVT_MENU, ID_NEXT_DIALOG));
    }
    if (splashWindow != nullptr) {
        splashWindow->Destroy();
        splashWindow = nullptr;
    }
    return 0;
}

// Finds one scale factor that suits all pages, so that text and controls do not change size from
// page to page. Width and height are maximised separately: pages of 600 by 400 and 500 by 450 are
// fitted as 600 by 450, a size that no single page need have.
void WxGUI::fitScalesToScreen() {
    if (installer_ == nullptr) return;
    int32_t width = 0, height = 0;
    for (int32_t d = 0; d < installer_->getDialogCount(); ++d) {
        width = std::max(width, installer_->getDialogWidth(d));
        height = std::max(height, installer_->getDialogHeight(d));
    }
    // The work area of the screen the window opens on (the first display
    // when it is not placed yet), in the toolkit's pixels: with a desktop
    // scale of 2 that is half the screen's own pixels on each side.
    const int index = wxDisplay::GetFromPoint(wxGetMousePosition());
    const wxRect area = wxDisplay(index != wxNOT_FOUND ? static_cast<unsigned>(index) : 0u).GetClientArea();
    int32_t frameWidth = 0, frameHeight = 0;
    if (installer_->getUIConfiguration()->DialogsStyle != 1) {
        // GetMetric answers -1 for a measure the platform does not know; the lower bound of 0
        // keeps that from making the frame look smaller than nothing.
        frameWidth = std::max(0, wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_X));
        frameHeight = std::max(0, wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_Y)) +
                      std::max(0, wxSystemSettings::GetMetric(wxSYS_CAPTION_Y));
    }
    ShrinkGuiScales(
        screenFitFactor(width, height, DisplayScale, area.GetWidth(), area.GetHeight(), frameWidth, frameHeight));
}

// Makes the frame in the size of dialog 0 and lets the controller start. mainFrame has to be set
// before start is called, since the page methods do nothing useful without it. The controller's
// answer goes out through autoNext, and a positive one makes startUI queue a step to the next
// dialog.
MainFrame* WxGUI::createMainFrame(int32_t& autoNext) {
    autoNext = 0;
    if (installer_ == nullptr) return nullptr;
    char title[400] = {};
    installer_->getTitle(title, sizeof title);
    const int32_t width = ScaledLength(installer_->getDialogWidth(0)) + wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_X);
    const int32_t height = ScaledLength(installer_->getDialogHeight(0)) + wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_Y) +
                           wxSystemSettings::GetMetric(wxSYS_CAPTION_Y);
    mainFrame = new MainFrame(this, wxString::FromUTF8(title), wxSize(width, height), captionFrameStyle(installer_));
    // An installer without an exit confirmation dialog yields an error here. It is dropped, so
    // that the missing dialog does not keep the installer from starting.
    ErrorChain ignored = createExitConfirmationControls();
    ignored.reset();
    if (controller_ != nullptr) autoNext = controller_->start();
    return mainFrame;
}

void WxGUI::frameDestroyed(MainFrame* frame) {
    // A call for a frame that is no longer the current one must not clear the pointers to the new
    // frame's controls.
    if (mainFrame != frame) return;
    mainFrame = nullptr;
    // addLogLine and the flush can be under way when the frame goes, so the view and its flag
    // change together under the mutex. The other pointers refer to windows inside the frame and
    // are cleared so that later status and progress updates find null and do nothing.
    pthread_mutex_lock(&logMutex);
    logView = nullptr;
    logViewPresent.store(false);
    pthread_mutex_unlock(&logMutex);
    statusWindow = nullptr;
    progressTitleWindow = nullptr;
    overallProgress = nullptr;
}

// ---- Pages --------------------------------------------------------------------

int32_t WxGUI::showDialog(int32_t d) {
    if (installer_ == nullptr || mainFrame == nullptr) return -1;
    DialogDescription* dialog = installer_->getDialog(d, -1);
    const bool noCaption = dialog != nullptr && (dialog->special & kDialogNoCaption) != 0;
    const bool frameless = installer_->getUIConfiguration()->DialogsStyle == 1;
    const long style = noCaption ? (wxSYSTEM_MENU | wxCLIP_CHILDREN) : captionFrameStyle(installer_);
    if (style != mainFrame->GetWindowStyleFlag()) {
        mainFrame->SetWindowStyleFlag(style);
        // The native handle is null until the window has been created; the style flag set above is
        // then all there is to change.
        if (mainFrame->GetHandle() != nullptr) {
            gtk_window_set_decorated(mainFrame->GetHandle(), (style & wxCAPTION) != 0 ? 1 : 0);
        }
    }
    const int32_t w = ScaledLength(installer_->getDialogWidth(d));
    const int32_t h = ScaledLength(installer_->getDialogHeight(d));
    if (frameless) {
        mainFrame->SetClientSize(w, h);
    } else {
        mainFrame->SetSize(w + wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_X),
                           h + wxSystemSettings::GetMetric(wxSYS_FRAMESIZE_Y) +
                               (noCaption ? 0 : wxSystemSettings::GetMetric(wxSYS_CAPTION_Y)));
    }
    // The remembered button belongs to the page being replaced and must not be used once its
    // window is gone.
    mainFrame->pressedButton = nullptr;
    // A new page starts at its top.
    mainFrame->scrollPageToTop();
    buildPageButtons(d, -1, mainFrame->dialogButtons);
    buildPageControls(d, -1, mainFrame->dialogControls);
    buildPageFields(d, -1, mainFrame->dialogFields);
    const int32_t state = mainFrame->pageState();
    // The state is stored before updateButtonStates, which reads it back from the installer to
    // decide whether the buttons are enabled.
    installer_->setInstallerState(state);
    updateButtonStates(d, -1);
    bindNamedControls();
    mainFrame->orderTabsByReadingOrder();
    mainFrame->logPageArea();
    logGuiPage(installer_, d, -1, dialog != nullptr ? dialog->name : "", state);
    return 0;
}

// Shows sub page s within main page d. The frame keeps its style and size, and the main page's own
// lists stay as they are; the sub page has separate lists for its buttons, controls and fields.
int32_t WxGUI::showSubDialog(int32_t d, int32_t s) {
    if (installer_ == nullptr || mainFrame == nullptr) return -1;
    mainFrame->pressedButton = nullptr;
    mainFrame->scrollPageToTop();
    buildPageButtons(d, s, mainFrame->subDialogButtons);
    buildPageControls(d, s, mainFrame->subDialogControls);
    buildPageFields(d, s, mainFrame->subDialogFields);
    const int32_t state = mainFrame->pageState();
    installer_->setInstallerState(state);
    updateButtonStates(d, s);
    bindNamedControls();
    mainFrame->orderTabsByReadingOrder();
    mainFrame->logPageArea();
    DialogDescription* dialog = installer_->getDialog(d, s);
    logGuiPage(installer_, d, s, dialog != nullptr ? dialog->name : "", state);
    return 0;
}

// Looks up by name the controls that receive log, status and progress output. It has to run after
// each page is built, since the old pointers may refer to the windows of the page before. A
// missing control, or one of another class, gives null, and output for it is then skipped.
void WxGUI::bindNamedControls() {
    if (mainFrame == nullptr) return;
    wxTextCtrl* view = dynamic_cast<wxTextCtrl*>(mainFrame->findControlByName("Destfilelist"));
    pthread_mutex_lock(&logMutex);
    logView = view;
    logViewPresent.store(view != nullptr);
    pthread_mutex_unlock(&logMutex);
    // A Text element is a box around its label: the status goes to the label.
    wxWindow* destination = mainFrame->findControlByName("Destination");
    statusWindow = dynamic_cast<wxStaticText*>(destination);
    if (statusWindow == nullptr && destination != nullptr)
        statusWindow = dynamic_cast<wxStaticText*>(destination->FindWindow("WrappedStaticText_PrivateName"));
    progressTitleWindow = dynamic_cast<wxPanel*>(mainFrame->findControlByName("OverallProgTitle"));
    overallProgress = mainFrame->overallProgress;
}

void WxGUI::updateButtonStates(int32_t, int32_t) {
    if (installer_ == nullptr) return;
    const int32_t state = installer_->getInstallerState();
    // A dialog condition that fails overrides the page's own state: the installer goes to state 3
    // and the buttons are disabled.
    if (controller_ != nullptr && controller_->checkDialogCondition() == 0) {
        installer_->setInstallerState(3);
        enableButtons(false);
        return;
    }
    if (state == 0) {
        enableButtons(true);
    } else if (state == 1 || state == 3 || state == 4 || state == 5) {
        enableButtons(false);
    }
}

void WxGUI::layoutFields(DynArray<DialogField*>& fields) {
    // The fields count in page coordinates: a page that scrolls is laid out
    // from its top and then scrolled back.
    const int32_t kept = mainFrame != nullptr ? mainFrame->scrollPageToTop() : 0;
    int32_t y = ScaledLength(60);
    for (DialogField* field : fields) {
        // A field with an explicit position takes its aligned position itself
        // (MainFrame::alignFieldPosition) inside Layout.
        if (field != nullptr) field->Layout(y);
    }
    if (mainFrame != nullptr) mainFrame->fitPageContent(kept);
}

// Refreshes a page after a value changed. The bits of mask choose the parts: 1 static elements, 2
// fields, 4 task states, 8 button conditions. A mask of 10 thus updates fields and buttons and
// leaves the other two alone. Triggers and button states are handled whatever the mask is.
int32_t WxGUI::updateDialog(int32_t d, int32_t s, int32_t mask, int32_t focus) {
    if (installer_ == nullptr || mainFrame == nullptr) return 0;
    const int32_t current = installer_->getInstallerState();
    // States 1 and 5, in which confirmCancel refuses to cancel, survive the refresh; any other
    // state starts again from 0 and is worked out anew below.
    if (current != 1 && current != 5) installer_->setInstallerState(0);
    RefStringSet changed;
    if (controller_ != nullptr) controller_->evaluateTriggers(kTriggerOnDynamic, DialogPosition{d, s}, &changed);
    if ((mask & 2) != 0) {
        if (s < 0) leaveDialog(d);
        DynArray<DialogField*>& fields = s < 0 ? mainFrame->dialogFields : mainFrame->subDialogFields;
        for (DialogField* field : fields) {
            if (field == nullptr) continue;
            if (field->description && changed.contains(RefString(field->description->variable))) continue;
            field->StoreValue();
        }
        layoutFields(fields);
        refreshFields(d, s);
        mainFrame->orderTabsByReadingOrder();
    }
    const int32_t state = mainFrame->pageState();
    // A page state of 0 is not written, so that it does not overwrite state 1 or 5 kept above or a
    // state set by the triggers.
    if (state != 0) installer_->setInstallerState(state);
    if ((mask & 4) != 0 && controller_ != nullptr) controller_->updateTaskStates();
    if ((mask & 1) != 0) refreshStaticElements();
    if ((mask & 8) != 0) {
        for (DynArray<PageButtonEntry>* buttons : {&mainFrame->dialogButtons, &mainFrame->subDialogButtons}) {
            for (PageButtonEntry& entry : *buttons) {
                if (entry.window == nullptr) continue;
                // Empty conditions are skipped because conditionHolds calls them true, which would
                // show hidden buttons and enable disabled ones. updateButtonStates runs after this
                // loop and can still change what is enabled here.
                if (entry.condition[0] != '\0') entry.window->Show(conditionHolds(entry.condition));
                if (entry.enableCondition[0] != '\0') entry.window->Enable(conditionHolds(entry.enableCondition));
            }
        }
    }
    updateButtonStates(d, s);
    if (focus != 0) mainFrame->focusDefaultControl(false);
    if (mask != 0) refreshFrame();
    return 0;
}

// Loads the fields from their variables again and applies their enable conditions. For a sub page
// both lists are refreshed, as the main page's fields are still there; s below 0 means the main
// page alone.
int32_t WxGUI::refreshFields(int32_t, int32_t s) {
    if (mainFrame == nullptr) return 0;
    auto refresh = [this](DynArray<DialogField*>& fields) {
        for (DialogField* field : fields) {
            if (field == nullptr) continue;
            field->LoadValue();
            // Radio button fields are left out, so their enable text is not applied to the field
            // as a whole here.
            if (field->description && field->description->enable[0] != '\0' &&
                field->description->type != kFieldRadioButtons) {
                field->Enable(conditionHolds(field->description->enable));
            }
        }
    };
    refresh(mainFrame->dialogFields);
    if (s >= 0) refresh(mainFrame->subDialogFields);
    return 0;
}

// Hides the element when its condition fails. When it holds, a picture whose window was not made
// so far gets it now, provided its bitmap loaded; a picture without a valid bitmap stays without a
// window and shows nothing.
void WxGUI::showElementByCondition(PageElementEntry& entry) {
    if (!conditionHolds(entry.condition)) {
        if (entry.window != nullptr) entry.window->Hide();
        return;
    }
    if (isPictureElement(entry) && entry.window == nullptr && entry.bitmap.IsOk()) mainFrame->createImageWindow(entry);
    if (entry.window != nullptr) entry.window->Show();
}

void WxGUI::showElementsByCondition(DynArray<PageElementEntry>& elements) {
    if (mainFrame == nullptr) return;
    for (PageElementEntry& entry : elements) showElementByCondition(entry);
}

void WxGUI::showButtonsByCondition(DynArray<PageButtonEntry>& buttons) {
    for (PageButtonEntry& entry : buttons) {
        if (entry.window != nullptr) entry.window->Show(conditionHolds(entry.condition));
    }
}

void WxGUI::refreshStaticElements() {
    if (mainFrame == nullptr) return;
    for (DynArray<PageElementEntry>* elements : {&mainFrame->dialogControls, &mainFrame->subDialogControls}) {
        for (PageElementEntry& entry : *elements) {
            // Elements without a condition keep their present visibility, so a refresh does not
            // bring back something that was hidden on purpose. The full pass in
            // showElementsByCondition makes no such exception.
            if (entry.condition[0] != '\0') showElementByCondition(entry);
        }
    }
}

// Shows or hides all static elements of one page, the main page when s is below 0. When showing,
// each condition is evaluated again, so an element whose condition fails stays hidden even with
// show set.
void WxGUI::showStaticElements(int32_t, int32_t s, bool show) {
    if (mainFrame == nullptr) return;
    DynArray<PageElementEntry>& elements = s < 0 ? mainFrame->dialogControls : mainFrame->subDialogControls;
    for (PageElementEntry& entry : elements) {
        if (show) {
            const bool visible = conditionHolds(entry.condition);
            if (visible && isPictureElement(entry) && entry.bitmap.IsOk()) mainFrame->createImageWindow(entry);
            if (entry.window != nullptr) entry.window->Show(visible);
        } else {
            if (entry.window != nullptr) entry.window->Hide();
            if (entry.condition[0] == '\0' && isPictureElement(entry) && entry.bitmap.IsOk()) {
                // The picture window is replaced, and stays hidden with the rest.
                mainFrame->createImageWindow(entry);
                if (entry.window != nullptr) entry.window->Hide();
            }
        }
    }
    mainFrame->focusDefaultControl(false);
    refreshFrame();
}

void WxGUI::quitUI() {
    // The splash is a top-level window of its own and would otherwise still be open when the loop
    // ends. Leaving the loop lets wxEntry return to run, which then picks the exit code.
    if (splashWindow != nullptr) {
        splashWindow->Destroy();
        splashWindow = nullptr;
    }
    if (wxTheApp != nullptr) wxTheApp->ExitMainLoop();
}

// Gets the frame ready for the next page. Field values are stored first, while the old fields
// still hold the user's input, and the control routes are cleared before waiting events are
// processed.
int32_t WxGUI::preparePage(DynArray<DialogField*>& fields) {
    for (DialogField* field : fields) {
        if (field != nullptr) field->StoreValue();
    }
    mainFrame->controlRoutes.clear();
    if (wxTheApp != nullptr) wxTheApp->ProcessPendingEvents();
    // Handling the pending events can destroy the frame, and frameDestroyed then sets mainFrame to
    // null. The list passed in is a member of that frame, so it must not be used after this point
    // either.
    if (mainFrame == nullptr) return -1;
    mainFrame->pressedButton = nullptr;
    mainFrame->mnemonicsShown = false;
    mainFrame->textInputFocused = false;
    mainFrame->defaultButtonId = kFirstDialogButtonId;
    return 0;
}

int32_t WxGUI::prepareDialog(int32_t) {
    if (installer_ == nullptr || mainFrame == nullptr) return -1;
    return preparePage(mainFrame->dialogFields);
}

int32_t WxGUI::prepareSubDialog(int32_t, int32_t) {
    if (installer_ == nullptr || mainFrame == nullptr) return -1;
    return preparePage(mainFrame->subDialogFields);
}

// Stores the page's field values and forgets the "Overall" bar unless a
// retained element keeps it beyond the page.
int32_t WxGUI::leavePage(DynArray<DialogField*>& fields) {
    if (installer_ == nullptr || mainFrame == nullptr) return -1;
    for (DialogField* field : fields) {
        if (field != nullptr) field->StoreValue();
    }
    if (overallProgress != nullptr) {
        bool retained = false;
        // A progress element named "Overall", in any letter case, that was moved to the retained
        // list outlives the page, and the pointers to its bar stay valid. In the other case both
        // copies of the pointer are cleared together, and updateProgressBar then does nothing.
        for (const PageElementEntry& entry : mainFrame->retainedControls) {
            if (entry.type == kStaticProgress && strcasecmp(entry.name, "Overall") == 0) retained = true;
        }
        if (!retained) {
            overallProgress = nullptr;
            mainFrame->overallProgress = nullptr;
        }
    }
    return 0;
}

int32_t WxGUI::leaveDialog(int32_t) {
    if (mainFrame == nullptr) return -1;
    return leavePage(mainFrame->dialogFields);
}

int32_t WxGUI::leaveSubDialog(int32_t d, int32_t s) {
    // A negative sub page means the main page, as in the other methods that take both numbers.
    if (s < 0) return leaveDialog(d);
    if (mainFrame == nullptr) return -1;
    return leavePage(mainFrame->subDialogFields);
}

int32_t WxGUI::clearTaskList() {
    if (mainFrame != nullptr) mainFrame->taskList.clear();
    return 0;
}

int32_t WxGUI::destroySubDialog() {
    if (mainFrame == nullptr) return 0;
    // The windows are given up first and the records cleared last, since the records hold the
    // pointers. Elements that retainStaticElement took out of the list are no longer in it and
    // keep their windows.
    for (PageElementEntry& entry : mainFrame->subDialogControls) RetireWindow(entry.window);
    for (PageButtonEntry& entry : mainFrame->subDialogButtons) RetireWindow(entry.window);
    MainFrame::destroyFields(mainFrame->subDialogFields);
    mainFrame->subDialogControls.clear();
    mainFrame->subDialogButtons.clear();
    return 0;
}

// Moves the sub page's elements of this name, compared without regard to case, to the retained
// list, so that destroySubDialog passes them by. All matches are moved, not just the first.
int32_t WxGUI::retainStaticElement(const char* name) {
    if (mainFrame == nullptr || name == nullptr) return 0;
    DynArray<PageElementEntry>& elements = mainFrame->subDialogControls;
    for (int32_t i = 0; i < elements.count();) {
        if (strcasecmp(elements[i].name, name) != 0) {
            ++i;
            continue;
        }
        mainFrame->retainedControls.append(elements[i]);
        // The last entry takes the place of the one taken out.
        const int32_t last = elements.count() - 1;
        // The index is not advanced after a removal, because the entry moved here has not been
        // compared yet. With A, X, B and X taken out, B lands at index 1 and is tested next. The
        // order of the remaining elements can change.
        if (i != last) elements[i] = elements[last];
        // The vacated slot is blanked before the list shrinks, so that it holds no second copy of
        // the window pointer and bitmap.
        elements[last] = PageElementEntry{};
        elements.resize(last);
    }
    return 0;
}

// ---- Exit confirmation ----------------------------------------------------------

ErrorChain WxGUI::setExitConfirmationDialog() {
    ErrorChain err;
    if (installer_ == nullptr || installer_->getExitConfirmationDialog() == nullptr) {
        makeError(err, "setExitConfirmationDialog", -1, "Exit confirmation dialog does not exist");
        return err;
    }
    if (mainFrame == nullptr) return err;
    mainFrame->stashPage();
    appendButtonRecords(mainFrame->dialogButtons, mainFrame->exitPageButtons);
    showButtonsByCondition(mainFrame->dialogButtons);
    appendControlRecords(mainFrame->dialogControls, mainFrame->exitPageControls);
    showElementsByCondition(mainFrame->dialogControls);
    mainFrame->pressedButton = nullptr;
    mainFrame->focusDefaultControl(false);
    refreshFrame();
    logGuiPage(installer_, -1, -1, "ExitConfirmation", installer_->getInstallerState());
    return err;
}

// Undoes setExitConfirmationDialog. The exit page's windows are hidden and its records dropped
// from the page lists, then the saved lists are swapped back and shown according to their
// conditions.
ErrorChain WxGUI::returnFromExitConfirmationDialog() {
    ErrorChain err;
    if (installer_ == nullptr || installer_->getExitConfirmationDialog() == nullptr) {
        makeError(err, "returnFromExitConfirmationDialog", -1, "Exit confirmation dialog does not exist");
        return err;
    }
    if (mainFrame == nullptr) return err;
    MainFrame& frame = *mainFrame;
    // Hidden, not destroyed: exitPageButtons and exitPageControls still refer to these windows,
    // and the next exit confirmation shows them again.
    for (PageButtonEntry& entry : frame.dialogButtons) {
        if (entry.window != nullptr) entry.window->Hide();
    }
    for (PageElementEntry& entry : frame.dialogControls) {
        if (entry.window != nullptr) entry.window->Hide();
    }
    // Clearing before the swaps leaves the saved button and control lists without exit page
    // records once they have changed places with the restored ones.
    frame.dialogButtons.clear();
    frame.dialogControls.clear();
    frame.pressedButton = nullptr;

    // Swapping exchanges the lists without copying, so each field keeps one owner.
    std::swap(frame.dialogFields, frame.savedDialogFields);
    layoutFields(frame.dialogFields);
    std::swap(frame.subDialogFields, frame.savedSubDialogFields);
    layoutFields(frame.subDialogFields);
    std::swap(frame.controlRoutes, frame.savedControlRoutes);

    std::swap(frame.dialogControls, frame.savedDialogControls);
    showElementsByCondition(frame.dialogControls);
    std::swap(frame.subDialogControls, frame.savedSubDialogControls);
    showElementsByCondition(frame.subDialogControls);
    std::swap(frame.dialogButtons, frame.savedDialogButtons);
    showButtonsByCondition(frame.dialogButtons);
    std::swap(frame.subDialogButtons, frame.savedSubDialogButtons);
    showButtonsByCondition(frame.subDialogButtons);

    // The fields were laid out before the buttons came back.
    frame.fitPageContent();
    frame.orderTabsByReadingOrder();
    frame.logPageArea();
    frame.focusDefaultControl(false);
    refreshFrame();
    // The page number is asked from the controller because the exit page was logged as -1, -1;
    // this entry names the page that is visible again.
    if (controller_ != nullptr) {
        const DialogPosition position = controller_->getPosition();
        DialogDescription* dialog = installer_->getDialog(position.dialog, position.subDialog);
        logGuiPage(installer_, position.dialog, position.subDialog, dialog != nullptr ? dialog->name : "",
                   installer_->getInstallerState());
    }
    return err;
}

// Builds the exit page's buttons and elements once, hidden, for later use by
// setExitConfirmationDialog. Calling it again first removes the windows of the earlier set, so
// nothing is left over.
ErrorChain WxGUI::createExitConfirmationControls() {
    ErrorChain err;
    if (mainFrame == nullptr) return err;
    DialogDescription* exitDialog = installer_ != nullptr ? installer_->getExitConfirmationDialog() : nullptr;
    if (exitDialog == nullptr) {
        makeError(err, "createExitConfirmationControls", -1, "Exit confirmation dialog does not exist");
        return err;
    }
    MainFrame& frame = *mainFrame;
    for (PageButtonEntry& entry : frame.exitPageButtons) RetireWindow(entry.window);
    for (PageElementEntry& entry : frame.exitPageControls) {
        if (entry.window != nullptr) entry.window->Destroy();
    }
    frame.exitPageButtons.clear();
    frame.exitPageControls.clear();

    int32_t nextId = kFirstExitButtonId;
    for (const SharedHandle<ButtonDescription>& description : exitDialog->buttons) {
        if (!description) continue;
        // Exit buttons have a range of ids to themselves. Going on past its end would give a
        // button an id from outside the range, so the rest are left out with a warning. The test
        // relies on createButton moving nextId forward.
        if (nextId >= kFirstExitButtonId + kMaxButtonsPerRange) {
            if (installer_->getLogConsole() != nullptr) {
                installer_->getLogConsole()->Print("WARNING: The exit confirmation dialog has more than %d buttons; "
                                                   "the rest are left out",
                                                   kMaxButtonsPerRange);
            }
            break;
        }
        PageButtonEntry entry;
        frame.createButton(entry, description, nextId);
        if (entry.window != nullptr) entry.window->Hide();
        frame.exitPageButtons.append(entry);
    }
    nextId = kFirstExitElementId;
    const bool hasPayload = !installer_->hasNoPayload();
    for (const SharedHandle<StaticElementDescription>& description : exitDialog->staticElements) {
        if (!description) continue;
        // Without a payload only text elements are made, and pictures and other kinds are skipped.
        if (description->type != kStaticText && !hasPayload) continue;
        PageElementEntry entry;
        frame.createControl(entry, description, nextId);
        // The picture's window is made in advance here, so the exit page can appear without
        // creating windows at that moment.
        if (isPictureElement(entry) && entry.bitmap.IsOk()) frame.createImageWindow(entry);
        if (entry.window != nullptr) entry.window->Hide();
        frame.exitPageControls.append(entry);
    }
    return err;
}

// ---- Cancel, buttons, events ------------------------------------------------------

bool WxGUI::confirmCancel() {
    if (installer_ == nullptr) return true;
    const int32_t state = installer_->getInstallerState();
    if (state == 0 && controller_ != nullptr && controller_->isExitWithoutConfirmation()) {
        if (mainFrame != nullptr) {
            wxQueueEvent(mainFrame->GetEventHandler(), new wxCommandEvent(wxEVT_MENU, ID_NEXT_DIALOG));
        }
        return false;
    }
    // After the installing run completed there is nothing left to cancel:
    // the run goes on to its last page.
    if (state != 1 && state != 5 && controller_ != nullptr && controller_->isRunComplete()) return false;
    int32_t skip = 0;
    const RefString message = installer_->getAbortMessage(state, skip);
    const bool mayCancel = state != 1 && state != 5;
    // With skip set nobody is asked: the answer follows from the state alone, true except in
    // states 1 and 5.
    if (skip != 0) return mayCancel;
    // A message from the installer replaces the built-in texts below. It becomes a yes or no
    // question where cancelling is possible and a plain notice where it is not.
    if (!message.empty()) {
        if (mayCancel) {
            return showMessageBox(wxString::FromUTF8(message.c_str()), "Cancel information",
                                  wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION) == wxYES;
        }
        showMessageBox(wxString::FromUTF8(message.c_str()), "Cancel information", wxOK);
        return false;
    }
    if (state == 5) {
        showMessageBox("The installer is busy and cannot be interrupted", "Cancel information", wxOK);
        return false;
    }
    if (state == 1) {
        showMessageBox("The installation is running and can not be aborted!", "Cancel information", wxOK);
        return false;
    }
    char product[200] = {};
    installer_->getProductName(product, sizeof product);
    const wxString text = wxString("This will cancel the installation of\n") + wxString::FromUTF8(product) +
                          wxString("\nAre you sure?");
    // No is the default: Enter keeps the run.
    return showMessageBox(text, "Cancel confirmation", wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION) == wxYES;
}

// Applies the wanted state to the buttons of both pages. Each step can override the one before:
// the disableable flag, the button's own condition, the way back, and Cancel last. With enable
// false, a disableable button whose enable condition holds is switched off and then on again, so
// its condition decides.
int32_t WxGUI::enableButtons(bool enable) {
    if (mainFrame == nullptr) return 0;
    for (DynArray<PageButtonEntry>* buttons : {&mainFrame->dialogButtons, &mainFrame->subDialogButtons}) {
        for (PageButtonEntry& entry : *buttons) {
            if (entry.window == nullptr) continue;
            if ((entry.flags & kButtonDisableable) != 0) entry.window->Enable(enable);
            if (entry.enableCondition[0] != '\0') entry.window->Enable(conditionHolds(entry.enableCondition));
            // After the installing run a page before it is out of reach.
            if (entry.dialogShift < 0 && controller_ != nullptr && !controller_->canGoBack()) entry.window->Enable(false);
            // Cancel is shown disabled where it would be refused or would
            // take a completed run back, and enabled again where it is live.
            if (MainFrame::isCancelButton(entry)) {
                // For Cancel the requirements are combined, not overridden: it must be live, must
                // not be switched off by enable, and its condition must hold. One that fails is
                // enough to disable it.
                bool usable = mainFrame->isCancelLive();
                if ((entry.flags & kButtonDisableable) != 0) usable = usable && enable;
                if (entry.enableCondition[0] != '\0') usable = usable && conditionHolds(entry.enableCondition);
                entry.window->Enable(usable);
            }
        }
    }
    return 0;
}

void WxGUI::processEvents() {
    // During an asynchronous run in state 1 nothing is pumped from here.
    if (installer_ != nullptr && installer_->getInstallerState() == 1 && isAsynchronous()) return;
    // Only the GUI thread may run the toolkit's loop; a worker (the loading
    // procedure) returns here.
    if (!isGuiThread()) return;
    // Limits the pumping to once in 65 milliseconds, so that callers can invoke this from tight
    // loops without slowing their work.
    if (yieldTimer.TimeInMicro() < 65000) return;
    yieldTimer.Start();
    // Events handled inside the yield can lead back to this method; the flag stops a nested yield.
    if (inYield) return;
    inYield = true;
    if (yieldFunction) {
        yieldFunction();
    } else if (wxTheApp != nullptr) {
        wxTheApp->Yield(false);
    }
    inYield = false;
}

// Takes a percentage, of the current part while one is active and of the whole otherwise, and
// leaves it for the GUI thread. It touches no control, so a worker can call it.
int32_t WxGUI::setProgress(int32_t value) {
    if (progressPartActive.load() != 0) {
        // A part count of 0 or less counts as one part: no division by zero.
        int32_t count = progressPartCount.load();
        if (count <= 0) count = 1;
        // With 4 parts, part 1 active and a value of 50, the result is (50 + 100) / 4 = 37; the
        // division drops the fraction. Parts count from 0, so the last of 4 ends at (100 + 300) /
        // 4 = 100.
        value = (value + progressPart.load() * 100) / count;
    }
    // The value shown is compared, so that a repeat of the same scaled value
    // posts nothing.
    if (value != 0 && static_cast<uint32_t>(value) == progressValue.load()) return 0;
    progressValue.exchange(static_cast<uint32_t>(value));
    // At most one progress event waits in the queue; its handler reads the
    // latest value.
    if (!progressEventQueued.exchange(true)) postEvent(ID_THREAD_PROGRESS);
    return 0;
}

void WxGUI::updateProgressBar() {
    // The flag is cleared before the value is read. A value stored after the read then finds the
    // flag down and posts a new event; in the opposite order it could stay unseen.
    progressEventQueued.store(false);
    int32_t value = static_cast<int32_t>(progressValue.load());
    if (overallProgress == nullptr) return;
    if (value < 0) value = 0;
    // SetValue must get a number within the bar's range, and a scaled value can lie outside it.
    if (value > overallProgress->GetRange()) value = overallProgress->GetRange();
    overallProgress->SetValue(value);
}

void WxGUI::setProgressTitle(const char* text) { postEvent(ID_THREAD_PROGRESS_TITLE, fromUtf8(text)); }

int32_t WxGUI::setStatusText(const char* text) {
    // The text travels inside the event, so the caller's buffer can go as soon as this returns.
    // updateStatusText later puts it in the label if the page has one.
    postEvent(ID_THREAD_STATUS_TEXT, fromUtf8(text));
    return 0;
}

void WxGUI::updateStatusText(const wxString& text) {
    if (statusWindow != nullptr) statusWindow->SetLabel(text);
}

void WxGUI::updateProgressTitle(const wxString& text) {
    if (progressTitleWindow == nullptr) return;
    // The title control is a panel around its label, and the text belongs to the label. SetLabel
    // on the panel would not change what is seen.
    wxWindow* label = progressTitleWindow->FindWindow("WrappedStaticText_PrivateName");
    if (auto* staticText = dynamic_cast<wxStaticText*>(label)) staticText->SetLabel(text);
}

int32_t WxGUI::keepAlive() {
    if (installer_ != nullptr && installer_->getInstallerState() == 1 && isAsynchronous()) return 0;
    processEvents();
    return 0;
}

// Appends a line to the queue and, with flush set, asks for the queue to be shown. A null text
// with flush adds nothing but still posts when earlier lines are waiting. Without a log view the
// line is dropped.
int32_t WxGUI::addLogLine(const char* text, bool flush) {
    if (!logViewPresent.load()) return 0;
    bool waiting = false;
    pthread_mutex_lock(&logMutex);
    if (text != nullptr) logQueue.append(text).append("\n");
    waiting = !logQueue.empty();
    pthread_mutex_unlock(&logMutex);
    // Posted after the unlock, since an event sink runs at once on this thread and would otherwise
    // do its work while other threads wait for the mutex.
    if (flush && waiting) postEvent(ID_THREAD_LOG_TEXT);
    return 0;
}

RefString WxGUI::getQueuedLog() {
    pthread_mutex_lock(&logMutex);
    // Copies the text while the lock is held. The queue keeps its lines, so a later flush still
    // shows them.
    RefString text(logQueue.c_str());
    pthread_mutex_unlock(&logMutex);
    return text;
}

void WxGUI::flushLogLines() {
    pthread_mutex_lock(&logMutex);
    // Without a view the lines stay queued for the next page that has one. The whole queue is
    // written in a single append, so when several events were posted the later ones find it empty.
    if (logView != nullptr) {
        if (!logQueue.empty()) logView->AppendText(wxString::FromUTF8(logQueue.c_str()));
        logQueue.clear();
    }
    pthread_mutex_unlock(&logMutex);
}

void WxGUI::clearLog() {
    // Clears what is shown and leaves the queue alone; lines still waiting appear with the next
    // flush.
    if (logView != nullptr) logView->Clear();
}

// Asks on the GUI thread and blocks the caller until the answer is there. An information box
// returns true however it was closed. A kind that is not handled here still opens a box, with
// style 0, and returns false.
bool WxGUI::askQuestion(const char* text, int32_t kind) {
    long style = 0;
    if (kind == kQuestionOkCancel) style = wxOK | wxCANCEL;
    if (kind == kQuestionInformation) style = wxOK;
    if (kind == kQuestionYesNo) style = wxYES_NO;
    if (kind == kQuestionYesNoDefaultNo) style = wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION;
    const char* title = uninstallMode_ != 0 ? "Uninstall" : "Installation";
    int answer = wxCANCEL;
    runOnGuiThread([&] { answer = showMessageBox(fromUtf8(text), title, style); });
    return kind == kQuestionInformation || (kind == kQuestionOkCancel && answer == wxOK) ||
           ((kind == kQuestionYesNo || kind == kQuestionYesNoDefaultNo) && answer == wxYES);
}

// Divides the progress bar into parts of equal size and starts again at the first. With a count of
// 2, values 0 to 100 fill 0 to 50 in the first part and 50 to 100 in the second, when each is
// enclosed by beginProgressPart and endProgressPart.
void WxGUI::setProgressPartCount(int32_t count) {
    progressPartCount.store(count);
    progressPart.store(0);
}

void WxGUI::beginProgressPart() { progressPartActive.store(1); }

void WxGUI::endProgressPart() {
    // Between parts the scaling is off, and a value given to setProgress then counts for the whole
    // bar.
    progressPart.fetch_add(1);
    progressPartActive.store(0);
}

// Updates the state of a task in the frame's list and in the visible control. Row n of taskList
// belongs to row n of the control, so both must be filled in the same order. Names are compared
// without regard to case, and rows with the same name are all updated.
int32_t WxGUI::setTaskState(const char* task, const char* label, int32_t state) {
    if (mainFrame == nullptr || task == nullptr) return 0;
    auto* list = dynamic_cast<wxListCtrl*>(mainFrame->findControlByName("TaskList"));
    if (list == nullptr || mainFrame->taskList.empty()) return 0;
    for (int32_t row = 0; row < mainFrame->taskList.count(); ++row) {
        TaskRow& entry = mainFrame->taskList[row];
        if (strcasecmp(entry.name, task) != 0) continue;
        // The state is recorded even when the control has fewer rows, so it is not lost. In the
        // control it doubles as the index of the row's image.
        entry.state = state;
        if (row >= list->GetItemCount()) continue;
        list->SetItemImage(row, state);
        list->SetItemText(row, fromUtf8(label));
        list->SetItemTextColour(row, mainFrame->taskRowColour(state));
    }
    return 0;
}

void WxGUI::setWindowState(int32_t state) {
    runOnGuiThread([this, state] {
        if (state == 0 || mainFrame == nullptr) return;
        switch (state) {
        case kWindowShow:
            mainFrame->Show();
            mainFrame->Raise();
            mainFrame->SetFocus();
            activateApplication();
            if (wxTheApp != nullptr) wxTheApp->Yield(true);
            // The yield above runs event handlers, one of which can close the frame, so the
            // pointer is tested again.
            if (mainFrame != nullptr) {
                mainFrame->Update();
                mainFrame->Refresh();
            }
            break;
        case kWindowHide:
            mainFrame->Hide();
            break;
        case kWindowIconize:
            mainFrame->Iconize(true);
            break;
        case kWindowMaximize:
            // A maximized frame returns to its normal size; otherwise nothing.
            mainFrame->Maximize(false);
            break;
        default:
            break;
        }
    });
}

void WxGUI::showLanguageMenu(int32_t kind, InstallationController* controller) {
    if (kind != 1 || mainFrame == nullptr || mainFrame->languageMenu == nullptr || installer_ == nullptr) return;
    wxMenu* menu = mainFrame->languageMenu;
    const int32_t current = installer_->getLanguageIndex();
    for (size_t n = 0; n < menu->GetMenuItemCount(); ++n) {
        // Item n has the id ID_LANGUAGE_MENU_FIRST + n, and n is also the language index. The
        // current language is disabled, as choosing it would change nothing; the others are
        // enabled again after an earlier switch.
        menu->Enable(ID_LANGUAGE_MENU_FIRST + static_cast<int>(n), static_cast<int32_t>(n) != current);
    }
    // The menu carries the controller with it, for use by whatever handles the selection, and so
    // it is set afresh at each opening.
    menu->SetClientData(controller);
    mainFrame->PopupMenu(menu);
}

// Puts the texts of a newly chosen language on the visible page without building it again, so
// windows and entered values stay. Retained text elements are included, since they remain on
// screen across pages.
void WxGUI::refreshPage(int32_t, int32_t) {
    if (mainFrame == nullptr) return;
    for (DynArray<PageElementEntry>* elements :
         {&mainFrame->dialogControls, &mainFrame->retainedControls, &mainFrame->subDialogControls}) {
        for (PageElementEntry& entry : *elements) {
            if (entry.type == kStaticText) mainFrame->updateTextElement(entry);
        }
    }
    for (DynArray<PageButtonEntry>* buttons : {&mainFrame->dialogButtons, &mainFrame->subDialogButtons}) {
        for (PageButtonEntry& entry : *buttons) mainFrame->updateButtonLabel(entry);
    }
    for (DynArray<DialogField*>* fields : {&mainFrame->dialogFields, &mainFrame->subDialogFields}) {
        for (DialogField* field : *fields) {
            if (field != nullptr) field->UpdateLanguageTexts();
        }
    }
    // Labels of the new language may take more lines: the rows follow them.
    layoutFields(mainFrame->dialogFields);
    layoutFields(mainFrame->subDialogFields);
    mainFrame->orderTabsByReadingOrder();
}

void WxGUI::showHelp() {
    if (installer_ == nullptr) return;
    // The parentheses fill the buffer with zeros, so the test for an empty address also works when
    // nothing was written to it.
    std::unique_ptr<char[]> url(new char[4096]());
    if (installer_->getInstallHelpUrl(url.get(), 4096) != 0 || url[0] == '\0') {
        showMessageBox("Sorry, no help is available for this product", "Error", wxOK | wxICON_INFORMATION);
        return;
    }
    if (!openUrl(url.get())) showMessageBox("The help WebPage could not be opened.", "Error", wxOK | wxICON_ERROR);
}

RefString WxGUI::getPlatformName() { return RefString("osx_cocoa"); }

void WxGUI::showMessage(const char* text, const char* title, int32_t type, int32_t flags) {
    if (text == nullptr || text[0] == '\0') return;
    // A given title comes first, then the default for the type. With kMessageNoDefaultTitle and no
    // title of its own, the box keeps an empty one.
    const char* shownTitle = "";
    if (title != nullptr && title[0] != '\0') {
        shownTitle = title;
    } else if ((flags & kMessageNoDefaultTitle) == 0) {
        shownTitle = defaultMessageTitle(type);
    }
    runOnGuiThread([&] {
        // Long texts go to a scrolling dialog that reads them as Markdown; the icon for the type
        // is not used there. Top-level windows on the heap are released through Destroy, which is
        // called once the modal loop has ended.
        if ((flags & kMessageLongText) != 0) {
            auto* dialog = new ScrollTextDialog(wxString::FromUTF8(shownTitle));
            dialog->setMarkdownText(text);
            dialog->ShowModal();
            dialog->Destroy();
            return;
        }
        long style = wxOK;
        if (type == kMessageInformation) style |= wxICON_INFORMATION;
        if (type == kMessageWarning) style |= wxICON_EXCLAMATION;
        if (type == kMessageError) style |= wxICON_ERROR;
        showMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(shownTitle), style);
    });
}

void WxGUI::showSplashScreen(SplashImageData image, int32_t width, int32_t height) {
    CalibrateFontScale();
    if (image.data == nullptr || image.size <= 0 || width <= 0 || height <= 0) return;
    // The loader takes a 32-bit size, and the cast below would cut a larger one: 4294967306 bytes
    // would be passed on as 10.
    if (image.size > static_cast<int64_t>(UINT32_MAX)) return;
    runOnGuiThread([&] {
        wxImage picture = LoadImageArray(image.data, static_cast<uint32_t>(image.size));
        if (!picture.IsOk() || picture.GetWidth() <= 0 || picture.GetHeight() <= 0) return;
        const int32_t w = ScaledLength(width);
        const int32_t h = ScaledLength(height);
        wxImage sized = RescaleImage(picture, w, h);
        if (!sized.IsOk()) return;
        auto* splash = new SplashScreen(wxBitmap(sized), wxSize(w, h), 0);
        // The old splash goes only after the new one exists, so a picture that fails to load or
        // scale leaves the old one on screen.
        if (splashWindow != nullptr) splashWindow->Destroy();
        splashWindow = splash;
        splash->Show();
        splash->Raise();
        splash->SetFocus();
        activateApplication();
        // Gives the toolkit a chance to draw the splash before the caller goes on with its start
        // work. The argument true makes a nested yield return quietly.
        if (wxTheApp != nullptr) wxTheApp->Yield(true);
        splash->Refresh();
        splash->Update();
    });
}

// Opens a file with the application registered for its extension. With wait set it returns after
// that application has ended, otherwise right after the start. Error -2 means that opening is
// switched off, -3 that no usable command was found, which includes a path without an extension.
ErrorChain WxGUI::openDocument(const char* path, bool wait) {
    ErrorChain err;
    runOnGuiThread([&] {
        if (!DocumentOpeningEnabled) {
            makeError(err, "openDocument", -2, "Internal error - not enabled");
            return;
        }
        const wxString file = fromUtf8(path);
        const wxString extension = wxFileName(file).GetExt();
        std::unique_ptr<wxFileType> type;
        if (!extension.empty() && wxTheMimeTypesManager != nullptr) {
            type.reset(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
        }
        if (type) {
            // The toolkit splits the command itself (no shell): the quoted path
            // keeps its blanks, and escaped backslashes and quotes keep it whole.
            RefString escaped = escapeChar(path != nullptr ? path : "", '\\', '\\');
            escaped = escapeChar(escaped.c_str(), '"', '\\');
            std::string parameter = "\"" + std::string(escaped.c_str()) + "\"";
            if (parameter.size() > kInstallerPathSize - 1) parameter.resize(kInstallerPathSize - 1);
            wxString command;
            if (type->GetOpenCommand(&command, wxFileType::MessageParameters(wxString::FromUTF8(parameter.c_str()))) &&
                !command.empty()) {
                wxExecute(command, wait ? wxEXEC_SYNC : wxEXEC_ASYNC);
                return;
            }
        }
        // The buffer is held in a variable because makeError reads the characters through a plain
        // pointer, which has to stay valid during the call.
        const wxScopedCharBuffer bytes = extension.utf8_str();
        makeError(err, "openDocument", -3, "Could not resolve file type to a suitable application: %s",
                  extension.empty() ? "<empty>" : bytes.data());
    });
    return err;
}
