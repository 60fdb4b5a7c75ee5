// MainFrame::createField and the services a main-window page gives its
// fields.

#include <wx/panel.h>

#include <cstring>

#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "gui/dialog_field.h"
#include "gui/fields/field_services.h"
#include "gui/fields/fields.h"
#include "gui/fields/link_actions.h"
#include "gui/installer_app.h"
#include "gui/main_frame.h"
#include "gui/wx_gui.h"
#include "installer/core/colour_theme.h"
#include "installer/core/installer.h"

namespace {

// Passes the fields' requests on to the main window, its installer and its gui. It keeps only a
// plain pointer to the frame, so the frame must outlive the fields that share this object. The
// installer and gui are looked up again on each call, and most queries answer with a neutral value
// while they are null.
class MainFrameFieldServices : public FieldServices {
public:
    explicit MainFrameFieldServices(MainFrame* frame) : frame_(frame) {}

    VariableManager* variables() override {
        return frame_->installer ? frame_->installer->getVariableManager() : nullptr;
    }

    // The answer depends on the page now showing, because the current dialog and subdialog are
    // passed along with the variable. Without an installer it is 0, no dependencies.
    int32_t dialogDependencies(const char* variable) override {
        if (!frame_->installer) return 0;
        const DialogPosition position = currentPosition();
        return frame_->installer->getDialogDependencies(variable, position.dialog, position.subDialog);
    }

    void updateDialog(int32_t mask, bool focus) override {
        if (!frame_->gui) return;
        const DialogPosition position = currentPosition();
        frame_->gui->updateDialog(position.dialog, position.subDialog, mask, focus ? 1 : 0);
    }

    bool hasColourTheme() override { return frame_->installer && frame_->installer->hasColourTheme(); }

    int64_t themeColour(int32_t index) override {
        return frame_->installer ? frame_->installer->getThemeColour(index) : kColourUnset;
    }

    // Returns a reference, so the fallback has to be a static object: callers such as createField
    // hold on to the reference after the call.
    const UIConfiguration& uiConfiguration() override {
        static const UIConfiguration plain;
        UIConfiguration* configuration = frame_->installer ? frame_->installer->getUIConfiguration() : nullptr;
        return configuration ? *configuration : plain;
    }

    DiskSpaceEvaluator* diskSpaceEvaluator() override {
        return frame_->installer ? frame_->installer->getDiskSpaceEvaluator() : nullptr;
    }

    void performButtonActions(const char* actions) override {
        runLinkActions(controller(), actions);
    }

    // Searches the fields of every dialog, not just the current page, for a password field bound
    // to this variable. Names must match exactly, including case.
    bool isPasswordVariable(const char* variable) override {
        Installer* installer = frame_->installer;
        if (!installer || !variable || !*variable) return false;
        const int32_t dialogs = installer->getDialogCount();
        for (int32_t d = 0; d < dialogs; ++d) {
            const int32_t subDialogs = installer->getSubDialogCount(d);
            // Starts at -1 so that a dialog without subdialogs is still searched once; with two
            // subdialogs s takes the values -1, 0 and 1. Note the argument order: getFieldCount
            // takes (dialog, subdialog), but getField takes (dialog, field, subdialog).
            for (int32_t s = -1; s < subDialogs; ++s) {
                const int32_t fields = installer->getFieldCount(d, s);
                for (int32_t k = 0; k < fields; ++k) {
                    const SharedHandle<FieldDescription> field = installer->getField(d, k, s);
                    if (field && field->type == kFieldPassword && std::strcmp(field->variable, variable) == 0)
                        return true;
                }
            }
        }
        return false;
    }

    // Falls back to the frame while there is no panel. The cast gives both branches of the
    // conditional a common type.
    wxWindow* panel() override { return frame_->panel ? static_cast<wxWindow*>(frame_->panel) : frame_; }
    wxWindow* pageWindow() override { return frame_; }
    int32_t pageTextHeight() override { return frame_->textHeight; }
    void setPressedButton(wxWindow* window) override { frame_->pressedButton = window; }
    void setTextInputFocused(bool focused) override { frame_->textInputFocused = focused; }

    // The event is bound to the frame's onControlEvent, and the route entry tells which field an
    // id belongs to. The entry holds a plain pointer, so it must not be used once the field has
    // been deleted.
    void routeControl(int32_t id, DialogField* field, const wxEventTypeTag<wxCommandEvent>& eventType) override {
        ControlRoute route;
        route.id = id;
        route.field = field;
        frame_->controlRoutes.append(route);
        // One binding per id: a page built again with the same ids must not
        // run a field's action twice.
        frame_->Unbind(eventType, &MainFrame::onControlEvent, frame_, id);
        frame_->Bind(eventType, &MainFrame::onControlEvent, frame_, id);
    }

    void alignFieldPosition(const DialogField& field, int32_t& x, int32_t& y) override {
        frame_->alignFieldPosition(field, x, y);
    }

    void logFieldControl(const char* kind, const char* variable, wxWindow* control) override {
        if (!control) return;
        // Client coordinates of the frame: the offsets up to it.
        wxPoint position = control->GetPosition();
        // Adds up the offsets of the windows between the control and the frame: a control at (10,
        // 5) in a panel at (20, 40) is logged at (30, 45).
        for (wxWindow* parent = control->GetParent(); parent && parent != frame_; parent = parent->GetParent())
            position += parent->GetPosition();
        const wxSize size = control->GetSize();
        logGuiControl(frame_->installer, control->GetId(), kind, variable, position.x, position.y, size.GetWidth(),
                      size.GetHeight());
    }

    void logWarning(const char* text) override {
        PConsole* console = frame_->installer ? frame_->installer->getLogConsole() : nullptr;
        if (console) console->Print("WARNING: %s", text);
    }

private:
    // Prefers the gui's own controller and falls back to the global one. Both can be null, which
    // is why currentPosition checks the result and then answers a default position.
    InstallationController* controller() const {
        InstallationController* c = frame_->gui ? frame_->gui->getController() : nullptr;
        return c ? c : TheController;
    }
    DialogPosition currentPosition() const {
        InstallationController* c = controller();
        return c ? c->getPosition() : DialogPosition{};
    }

    MainFrame* frame_;
};

}  // namespace

// Scales the layout, picks the class for the field type, and then creates, raises and enables the
// field. The result is a plain pointer that the caller has to delete; it is null for a null
// description or an unknown type.
DialogField* MainFrame::createField(const SharedHandle<FieldDescription>& description, int32_t x, int32_t& y,
                                    int32_t& nextId, int32_t index, bool visible) {
    if (!description) return nullptr;
    const FieldDescription& d = *description;
    const int32_t pageWidth = pageSize().GetWidth();
    ElementLayout layout = d.layout;
    // On a page 600 wide, at scale 1 and with x = 20, a width of -40 gives 600 - 40 - 20 = 540, a
    // right margin of 40. Both -1 and 0 mean automatic and give 600 - 16 - 20 = 564. A positive
    // width is only scaled and does not depend on x.
    if (d.layout.w < -1) {
        layout.w = pageWidth + ScaledLength(d.layout.w) - x;
    } else if (d.layout.w == -1 || d.layout.w == 0) {
        layout.w = pageWidth - ScaledLength(16) - x;
    } else {
        layout.w = ScaledLength(d.layout.w);
    }
    // A height of zero or less stays as written, so that fields can still tell it was not given.
    if (d.layout.h > 0) layout.h = ScaledLength(d.layout.h);
    if (d.layout.alignPositionX != 0) layout.alignPositionX = ScaledLength(d.layout.alignPositionX);
    const int32_t spacing = ScaledLength(8);

    // Made before the field because its configuration decides the class below. Each field gets its
    // own services object, moved into it after construction.
    auto services = std::make_shared<MainFrameFieldServices>(this);
    const UIConfiguration& configuration = services->uiConfiguration();

    DialogField* field = nullptr;
    // Directory, edit box and drop-down fields have a second class, chosen when their configured
    // version is 1. The check box has just one class here and makes its choice of look inside
    // Create.
    switch (d.type) {
        case kFieldDirectory:
            field = configuration.DirectoryFieldVersion == 1
                        ? new SpecialDirectoryField(description, layout, index, spacing)
                        : new DirectoryField(description, layout, index, spacing);
            break;
        case kFieldCheckBox:
            field = new CheckBoxField(description, layout, index, spacing);
            break;
        case kFieldRadioButtons:
            field = new RadioButtonsField(description, layout, index, spacing);
            break;
        case kFieldInstallParameter:
            field = new InstallParameterField(description, layout, index, spacing);
            break;
        case kFieldEditBox:
            field = configuration.EditBoxFieldVersion == 1
                        ? new SpecialEditBoxField(description, layout, index, spacing)
                        : new EditBoxField(description, layout, index, spacing, true);
            break;
        case kFieldPassword:
            field = new PasswordField(description, layout, index, spacing);
            break;
        case kFieldDiskSpace:
            field = new DiskSpaceField(description, layout, index, spacing);
            break;
        case kFieldTextWithLinks:
            field = new TextWithLinksField(description, layout, index, spacing);
            break;
        case kFieldDropdownList:
            field = configuration.DropDownFieldVersion == 1
                        ? new SpecialDropDownField(description, layout, index, spacing)
                        : new DropdownListField(description, layout, index, spacing);
            break;
        // Leaves before any control exists, so y and nextId are unchanged and the next field can
        // use them.
        default:
            return nullptr;
    }
    // Both must be set before Create: the check box and directory fields return from it without
    // making any control when services is null.
    field->page = this;
    field->services = std::move(services);
    field->Create(x, y, nextId, visible);
    field->Raise();
    // Any result other than 0 enables the field, including -1. Without an Enable text the field
    // keeps its initial enabled state.
    if (d.enable[0] != '\0' && d.type != kFieldRadioButtons && installer) {
        field->Enable(installer->getVariableManager()->evaluateCondition(d.enable) != 0);
    }
    return field;
}
