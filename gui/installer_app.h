// The toolkit's application object of the graphical installer, the two
// completion callbacks that carry the end of a background procedure back to
// the GUI thread, and the ids of the cross-thread events.
//
// Worker threads never touch a window: they store a value or queue text in
// the WxGUI and post one of the events below to the application object,
// whose handlers run on the GUI thread. The application object forwards the
// page events (progress, log, status, progress title) to the main window
// only while that window still exists, so an event that arrives after the
// window was destroyed is dropped instead of reaching a dead handler.
#pragma once

#include <cstdint>

#include <wx/app.h>
#include <wx/event.h>

#include "app/startup.h"

class WxGUI;
class InstallationController;

// Cross-thread events: wxEVT_TEXT command events told apart by id.
enum ThreadEventId : int32_t {
    ID_THREAD_START_UI = 4312,         // initialisation finished (worker)
    ID_THREAD_PROGRESS = 4313,         // progressValue changed (any thread)
    ID_THREAD_LOG_TEXT = 4314,         // log lines wait in the log queue (any thread)
    ID_THREAD_STATUS_TEXT = 4315,      // carries the status text
    ID_THREAD_PROCEDURE_DONE = 4316,   // an installing operation finished (worker)
    ID_THREAD_PROGRESS_TITLE = 4317,   // carries the progress title
};

// The one WxGUI of the process (null in console mode) and the controller.
// Written on the main thread before the toolkit runs, read afterwards.
extern WxGUI* TheGUI;
extern InstallationController* TheController;

class InstallerApp : public wxApp {
public:
    InstallerApp() = default;
    ~InstallerApp() override = default;

    // Binds the thread events, makes the process a foreground application
    // and runs the WxGUI's start routine. True (run the main loop) exactly
    // when there is a WxGUI with a start routine that returned 0.
    bool OnInit() override;

    // ID_THREAD_START_UI: InstallationController::runUI on TheController.
    void onStartUI(wxCommandEvent& event);
    // ID_THREAD_PROCEDURE_DONE: InstallationController::onOperationDone.
    void onProcedureDone(wxCommandEvent& event);
    // IDs 4313-4315 and 4317: handed to the main window when it exists.
    void onPageEvent(wxCommandEvent& event);
};

// The application factory: runs the toolkit's build-options check, then
// answers a new InstallerApp. Registered as the toolkit's application creator.
wxAppConsole* createInstallerApp();

// Posts ID_THREAD_START_UI to the application object when the initialisation
// procedure has finished (called on the worker).
class WxStartUICallback final : public StartUICallback {
public:
    void uiStarted() override;
};

// Posts ID_THREAD_PROCEDURE_DONE to the application object when an
// installing operation has finished (called on the worker).
class WxProcedureCallback final : public InstallationProcedureCallback {
public:
    void procedureDone(int32_t procedure, int32_t result) override;
};

// Posts a thread event (wxEVT_TEXT with `id` and `text`) to the application
// object through the toolkit's thread-safe queue. False when no application
// object exists (the toolkit is not running), the event is then dropped.
bool postThreadEvent(int32_t id, const wxString& text = wxString());

// Makes the graphical UI available to the start-up layer: registers the
// application creator and the factory that builds the WxGUI and its two
// callbacks. Called once from main() before installerMain.
void registerGraphicalUI();
