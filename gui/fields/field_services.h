// What an input field needs of its page and of the installer behind it.
//
// The fields never reach the main window or the installer directly: they go
// through this interface, which the page builder supplies for a main-window
// page (MainFrame::createField) and which tests replace by a fake with a
// real variable store and a plain panel. A field without services is
// detached and does nothing that needs the installer.
//
// GUI thread only.
#pragma once

#include <wx/event.h>

#include <cstdint>

class DialogField;
class DiskSpaceEvaluator;
class VariableManager;
class wxWindow;
struct UIConfiguration;

class FieldServices {
public:
    virtual ~FieldServices() = default;

    // ------------------------------------------------------ installer side

    // The installer's variable store; null when there is no installer (the
    // field then neither reads nor writes anything).
    virtual VariableManager* variables() = 0;
    // Installer::getDialogDependencies for the controller's current
    // position: the TriggerUpdateList bits of what depends on `variable`.
    virtual int32_t dialogDependencies(const char* variable) = 0;
    // InstallerUI::updateDialog at the current position.
    virtual void updateDialog(int32_t mask, bool focus) = 0;
    virtual bool hasColourTheme() = 0;
    // Installer::getThemeColour (ThemeColour index), 0xAABBGGRR.
    virtual int64_t themeColour(int32_t index) = 0;
    // The version switches of the skinned controls.
    virtual const UIConfiguration& uiConfiguration() = 0;
    // Null without an installer.
    virtual DiskSpaceEvaluator* diskSpaceEvaluator() = 0;
    // Carries out a link's action list as a page button's Action would
    // (InstallationController::performButtonActions).
    virtual void performButtonActions(const char* actions) = 0;
    // True when `variable` is edited by a Password field anywhere in the
    // description: its value is then never shown in clear.
    virtual bool isPasswordVariable(const char* variable) = 0;

    // ------------------------------------------------------ page side

    // The panel the controls are created on.
    virtual wxWindow* panel() = 0;
    // The window texts are measured on.
    virtual wxWindow* pageWindow() = 0;
    // The page's one-line text height (labels are centred against it).
    virtual int32_t pageTextHeight() = 0;
    // The page's pressedButton: gets the focus back after a refresh.
    virtual void setPressedButton(wxWindow* window) = 0;
    // The page's textInputFocused: Enter then moves the focus on.
    virtual void setTextInputFocused(bool focused) = 0;
    // Enters {id, field} in the page's controlRoutes and binds `eventType`
    // of that id on the page to its control-event dispatch, which calls
    // field->OnAction(id).
    virtual void routeControl(int32_t id, DialogField* field, const wxEventTypeTag<wxCommandEvent>& eventType) = 0;
    // MainFrame::alignFieldPosition: the aligned explicit position of a
    // field whose description gives x or y.
    virtual void alignFieldPosition(const DialogField& field, int32_t& x, int32_t& y) = 0;
    // Writes the debug line "GUI control <id> <kind> <name> x y w h" for a
    // field's input control (client coordinates; never a value).
    virtual void logFieldControl(const char* kind, const char* variable, wxWindow* control) = 0;
    // A warning about the description for the debug log.
    virtual void logWarning(const char* text) = 0;
};
