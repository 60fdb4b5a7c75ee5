#include "gui/installer_app.h"

#include "app/installation_controller.h"
#include "gui/main_frame.h"
#include "gui/message_dialogs.h"
#include "gui/wx_gui.h"
#include "platform/system.h"

WxGUI* TheGUI = nullptr;
InstallationController* TheController = nullptr;

wxAppConsole* createInstallerApp() {
    // What the toolkit's application macro does: a library built with other
    // options than this program is the toolkit's fatal error.
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "your program");
    return new InstallerApp;
}

bool InstallerApp::OnInit() {
    // Bound before the start routine runs: a procedure that finishes early
    // finds its handler, its event waits in the queue.
    Bind(wxEVT_TEXT, &InstallerApp::onStartUI, this, ID_THREAD_START_UI);
    Bind(wxEVT_TEXT, &InstallerApp::onProcedureDone, this, ID_THREAD_PROCEDURE_DONE);
    for (int32_t id : {ID_THREAD_PROGRESS, ID_THREAD_LOG_TEXT, ID_THREAD_STATUS_TEXT, ID_THREAD_PROGRESS_TITLE}) {
        Bind(wxEVT_TEXT, &InstallerApp::onPageEvent, this, id);
    }
    if (TheGUI == nullptr) return false;
    systemServices().makeForegroundApplication();
    StartRoutine routine = TheGUI->getStartRoutine();
    if (routine == nullptr) return false;
    return routine(TheGUI->getStartContext()) == 0;
}

void InstallerApp::onStartUI(wxCommandEvent&) {
    if (TheController == nullptr) return;
    // The controller logs and quits the UI itself; the record is only freed.
    ErrorChain err = TheController->runUI();
    err.reset();
}

void InstallerApp::onProcedureDone(wxCommandEvent&) {
    if (TheController != nullptr) TheController->onOperationDone();
}

void InstallerApp::onPageEvent(wxCommandEvent& event) {
    if (TheGUI == nullptr) return;
    MainFrame* frame = TheGUI->mainFrame;
    switch (event.GetId()) {
    case ID_THREAD_PROGRESS:
        // Also without a frame: the flag that keeps a second event out of
        // the queue must be cleared.
        TheGUI->updateProgressBar();
        break;
    case ID_THREAD_LOG_TEXT:
        if (frame != nullptr) frame->onThreadLogText(event);
        break;
    case ID_THREAD_STATUS_TEXT:
        if (frame != nullptr) frame->onThreadStatusText(event);
        break;
    case ID_THREAD_PROGRESS_TITLE:
        if (frame != nullptr) frame->onThreadProgressTitle(event);
        break;
    default:
        break;
    }
}

bool postThreadEvent(int32_t id, const wxString& text) {
    wxAppConsole* app = wxTheApp;
    if (app == nullptr) return false;
    auto* event = new wxCommandEvent(wxEVT_TEXT, id);
    // The string must not share storage with the caller's across threads.
    event->SetString(wxString(text.wc_str()));
    wxQueueEvent(app, event);
    return true;
}

void WxStartUICallback::uiStarted() { postThreadEvent(ID_THREAD_START_UI); }

void WxProcedureCallback::procedureDone(int32_t, int32_t) { postThreadEvent(ID_THREAD_PROCEDURE_DONE); }

namespace {

bool buildGraphicalUI(int32_t uninstallMode, GraphicalUIParts& parts) {
    auto ui = std::make_unique<WxGUI>(uninstallMode, true);
    TheGUI = ui.get();
    parts.ui = std::move(ui);
    parts.startCallback = std::make_unique<WxStartUICallback>();
    parts.procedureCallback = std::make_unique<WxProcedureCallback>();
    return true;
}

void releaseGraphicalUI() {
    TheGUI = nullptr;
    TheController = nullptr;
}

}  // namespace

void registerGraphicalUI() {
    wxApp::SetInitializerFunction(createInstallerApp);
    setGraphicalUIFactory(buildGraphicalUI, releaseGraphicalUI);
}
