// A FieldServices for the field tests: a real variable store, a table of
// dependencies per variable, and records of what the fields asked the page
// to do. The page side (panel, page window) is set by the display tests;
// without it the fields' window work is not reached.
#pragma once

#include <wx/window.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "gui/dialog_field.h"
#include "gui/fields/field_services.h"
#include "installer/core/disk_space.h"
#include "installer/core/colour_theme.h"
#include "installer/core/variable_manager.h"

// Answers the questions a field puts to its page and keeps what the field asks for in return.
// Variables go through a real VariableManager, while updates, button actions, routes and log lines
// are appended to public vectors. The other answers are plain public members that a test sets
// before the field asks. Control routing records the request first and binds a handler only when
// panelWindow is set.
class FakeFieldServices : public FieldServices {
public:
    FakeFieldServices() {
        ErrorChain err;
        (void)store.init("HostInstallation", nullptr, nullptr, err);
    }

    struct Update {
        int32_t mask;
        bool focus;
    };

    // With withStore off the field gets null, as on a page that has no variables.
    VariableManager* variables() override { return withStore ? &store : nullptr; }
    int32_t dialogDependencies(const char* variable) override {
        // A null name is looked up as the empty name. find is used because operator[] would add an
        // entry for each variable asked about.
        auto it = dependencies.find(variable ? variable : "");
        return it == dependencies.end() ? 0 : it->second;
    }
    void updateDialog(int32_t mask, bool focus) override {
        updates.push_back({mask, focus});
        // The update is already in the vector here, so the callback can read its own request as
        // the last element.
        if (onUpdate) onUpdate(mask);
    }
    bool hasColourTheme() override { return colourTheme; }
    // Small indexes give distinct opaque colours: index 2 gives 0xFF060A0E. The literal is
    // unsigned, so the widened result stays positive.
    int64_t themeColour(int32_t index) override { return 0xFF000000 | (index * 0x030507); }
    const UIConfiguration& uiConfiguration() override { return configuration; }
    DiskSpaceEvaluator* diskSpaceEvaluator() override { return evaluator; }
    void performButtonActions(const char* actions) override { actionsRun.push_back(actions ? actions : ""); }
    bool isPasswordVariable(const char* variable) override {
        return passwordVariables.count(variable ? variable : "") != 0;
    }
    wxWindow* panel() override { return panelWindow; }
    wxWindow* pageWindow() override { return panelWindow; }
    int32_t pageTextHeight() override { return textHeight; }
    void setPressedButton(wxWindow* window) override { pressedButton = window; }
    void setTextInputFocused(bool focused) override { textInputFocused = focused; }
    void routeControl(int32_t id, DialogField* field, const wxEventTypeTag<wxCommandEvent>& eventType) override {
        routes.push_back({id, field});
        if (panelWindow) {
            // The handler keeps the bare field pointer, so the field must outlive any event the
            // panel may still deliver.
            panelWindow->Bind(eventType, [field](wxCommandEvent& event) { field->OnAction(event.GetId()); }, id);
        }
    }
    // Only y is replaced; x keeps the caller's value.
    void alignFieldPosition(const DialogField&, int32_t&, int32_t& y) override { y = alignedY; }
    void logFieldControl(const char* kind, const char* variable, wxWindow*) override {
        controlLines.push_back(std::string(kind) + " " + variable);
    }
    void logWarning(const char* text) override { warnings.push_back(text); }

    VariableManager store;
    bool withStore = true;
    std::map<std::string, int32_t> dependencies;
    std::vector<Update> updates;
    std::function<void(int32_t)> onUpdate;
    bool colourTheme = false;
    UIConfiguration configuration;
    DiskSpaceEvaluator* evaluator = nullptr;
    std::vector<std::string> actionsRun;
    std::set<std::string> passwordVariables;
    wxWindow* panelWindow = nullptr;
    int32_t textHeight = 17;
    wxWindow* pressedButton = nullptr;
    bool textInputFocused = false;
    struct Route {
        int32_t id;
        DialogField* field;
    };
    std::vector<Route> routes;
    int32_t alignedY = 0;
    std::vector<std::string> controlLines;
    std::vector<std::string> warnings;
};
