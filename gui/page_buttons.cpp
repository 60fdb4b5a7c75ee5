// The page's buttons, its input fields and its state: building the buttons of
// a dialog or sub-dialog, their geometry, labels and mnemonics, the fields
// through the field factory, the page state, and the stash of the page while
// the exit-confirmation page is shown.
#include <algorithm>
#include <string>
#include <vector>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

#include "app/button_actions.h"
#include "app/installation_controller.h"
#include "gui/controls/custom_control.h"
#include "gui/controls/dialog_buttons.h"
#include "gui/controls/fonts.h"
#include "gui/controls/title_bar_buttons.h"
#include "gui/dialog_field.h"
#include "gui/main_frame.h"
#include "gui/page_layout.h"
#include "gui/page_pictures.h"
#include "gui/wx_gui.h"
#include "installer/core/installer.h"

namespace {

// "WARNING: Dialog <d> has more than <limit> <what>; the rest are not shown".
void warnRange(Installer* installer, int32_t d, int32_t limit, const char* what) {
    if (!installer) return;
    PConsole* console = installer->getLogConsole();
    if (console) console->Print("WARNING: Dialog %d has more than %d %s; the rest are not shown", d, limit, what);
}

// Drops the routes that lead to one of `fields` (they are about to be
// deleted); routes of other fields stay.
void dropRoutesOf(DynArray<ControlRoute>& routes, const DynArray<DialogField*>& fields) {
    DynArray<ControlRoute> kept(routes.growStep());
    for (const ControlRoute& route : routes) {
        bool goes = false;
        for (DialogField* field : fields) goes = goes || field == route.field;
        if (!goes) kept.append(route);
    }
    routes = std::move(kept);
}

void dropRoutesOf(DynArray<ControlRoute>& routes, DialogField* field) {
    DynArray<DialogField*> one(1);
    one.append(field);
    dropRoutesOf(routes, one);
}

// True when the page's buttons carry a mnemonic: only then does a themed
// page answer Alt (the accelerator table has it).
bool pageHasMnemonics(const MainFrame& frame) {
    for (const PageButtonEntry& entry : frame.dialogButtons)
        if (mnemonicKeyCode(entry.label) != 0) return true;
    for (const PageButtonEntry& entry : frame.subDialogButtons)
        if (mnemonicKeyCode(entry.label) != 0) return true;
    return false;
}

}  // namespace

// ---- WxGUI -------------------------------------------------------------------------

void WxGUI::buildPageButtons(int32_t d, int32_t s, DynArray<PageButtonEntry>& array) {
    // While the exit page shows, the dialog array holds copies of the exit
    // page's buttons.
    retirePageWindows(array, mainFrame ? &mainFrame->exitPageButtons : nullptr);
    array.clear();
    Installer* installer = getInstaller();
    if (!mainFrame || !installer) return;

    const int32_t firstId = s < 0 ? kFirstDialogButtonId : kFirstSubDialogButtonId;
    int32_t nextId = firstId;
    VariableManager* variables = installer->getVariableManager();
    const int32_t count = installer->getButtonCount(d, s);
    for (int32_t k = 0; k < count; ++k) {
        SharedHandle<ButtonDescription> description = installer->getButton(d, k, s);
        if (!description) continue;
        // Past its range a button id would answer to the next range's
        // buttons or to the frame's fixed commands.
        if (nextId >= firstId + kMaxButtonsPerRange) {
            warnRange(installer, d, kMaxButtonsPerRange, "buttons");
            break;
        }
        PageButtonEntry entry;
        mainFrame->createButton(entry, description, nextId);
        if (entry.window && entry.condition[0] != '\0')
            entry.window->Show(variables->evaluateCondition(entry.condition) != 0);
        array.append(std::move(entry));
    }
    // Buttons that grew for their labels keep apart from their neighbours.
    std::vector<PageButtonEntry*> shown;
    std::vector<PageRect> rects;
    std::vector<bool> fromRight;
    for (PageButtonEntry& entry : array) {
        if (!entry.window || !entry.window->IsShown()) continue;
        shown.push_back(&entry);
        rects.push_back({entry.x, entry.y, entry.w, entry.h});
        fromRight.push_back(entry.hAlign == kAlignRight);
    }
    separateButtons(rects, fromRight, scaleLength(10, DisplayScale));
    for (size_t i = 0; i < shown.size(); ++i) {
        PageButtonEntry& entry = *shown[i];
        if (rects[i].x != entry.x) {
            entry.x = rects[i].x;
            entry.window->Move(entry.x, entry.y);
        }
        const std::string name = controlLogName(entry.label);
        logGuiControl(installer, entry.id, "button", name.c_str(), entry.x, entry.y, entry.w, entry.h);
    }
    if (installer->hasColourTheme()) mainFrame->buildMnemonicAccelerators();
}

int32_t WxGUI::buildPageFields(int32_t d, int32_t s, DynArray<DialogField*>& array) {
    Installer* installer = getInstaller();
    if (!installer) return -1;
    if (mainFrame) dropRoutesOf(mainFrame->controlRoutes, array);
    MainFrame::destroyFields(array);
    if (!mainFrame) return -1;

    const wxSize page = mainFrame->pageSize();
    int32_t y = scaleLength(65, DisplayScale);
    int32_t nextId = kFirstFieldControlId;
    const int32_t idLimit = kFirstFieldControlId + kMaxFieldControls;
    VariableManager* variables = installer->getVariableManager();
    const int32_t count = installer->getFieldCount(d, s);
    for (int32_t k = 0; k < count; ++k) {
        SharedHandle<FieldDescription> description = installer->getField(d, k, s);
        if (!description) continue;
        if (nextId >= idLimit) {
            warnRange(installer, d, kMaxFieldControls, "field controls");
            break;
        }
        fieldRow(description->layout, DisplayScale, page.GetHeight(), y);
        const bool visible = variables->evaluateCondition(description->condition) != 0;
        const int32_t x = fieldColumn(description->layout, DisplayScale, page.GetWidth());
        const int32_t rowBefore = y;
        DialogField* field = mainFrame->createField(description, x, y, nextId, k, visible);
        // A type without a field class makes nothing; the page operations
        // call every entry of the field arrays, so nothing is appended.
        if (!field) continue;
        if (nextId > idLimit) {
            // The field took ids beyond the range: its controls would answer
            // to static elements' or the frame's ids.
            dropRoutesOf(mainFrame->controlRoutes, field);
            field->DestroyControls();
            delete field;
            y = rowBefore;
            warnRange(installer, d, kMaxFieldControls, "field controls");
            break;
        }
        array.append(field);
    }
    // Every later layout (a field edit, the return from the exit page) starts
    // from the re-layout's first row: laying the new fields out the same way
    // now keeps them from jumping at the first edit.
    layoutFields(array);
    return 0;
}

void WxGUI::appendButtonRecords(DynArray<PageButtonEntry>& target, const DynArray<PageButtonEntry>& source) {
    for (const PageButtonEntry& entry : source) target.append(entry);
}

// ---- MainFrame -----------------------------------------------------------------------

void MainFrame::createButton(PageButtonEntry& entry, const SharedHandle<ButtonDescription>& description,
                             int32_t& nextId) {
    const ButtonDescription& source = *description;
    copyTextSlot(entry.label, source.caption);
    copyTextSlot(entry.condition, source.condition);
    copyTextSlot(entry.enableCondition, source.enableCondition);
    copyTextSlot(entry.action, source.action);
    entry.flags = source.flags;
    entry.dialogShift = source.dialogShift;
    entry.description = description;

    // The version defaults change a local copy only: the description keeps
    // what the author wrote, for the next language switch.
    const UIConfiguration* configuration = installer->getUIConfiguration();
    ButtonDescription local = source;
    applyButtonVersionDefaults(local.layout, local.flags, configuration);

    wxFont font;
    wxString label;
    wxPoint position;
    wxSize size;
    buttonGeometry(local, font, label, position, size);
    entry.x = position.x;
    entry.y = position.y;
    entry.w = size.GetWidth();
    entry.h = size.GetHeight();
    entry.hAlign = local.layout.hAlign;
    entry.vAlign = local.layout.vAlign;
    entry.id = nextId++;

    // A theme that leaves the default-button colours unset would paint a
    // version 1 default button in the unset value, white on white and
    // without the outline the other buttons get: it takes the colours of
    // the other buttons instead.
    const bool themed = installer->hasColourTheme();
    if (themed && configuration && configuration->DialogButtonsVersion == 1 && (entry.flags & kButtonDefault) != 0 &&
        (entry.flags & kButtonLinkStyle) == 0) {
        constexpr int32_t kFallbacks[4] = {kThemeButtonsBackground, kThemeButtonsText, kThemeActiveButtonsBackground,
                                           kThemeActiveButtonsText};
        for (int slot = 0; slot < 4; ++slot)
            if (!isColourSet(local.layout.colours[slot])) local.layout.colours[slot] = installer->getThemeColour(kFallbacks[slot]);
    }

    const ElementLayout& layout = local.layout;
    const uint32_t colours[2] = {colourValue(layout.colours[0]), colourValue(layout.colours[1])};
    const uint32_t activeColours[2] = {colourValue(layout.colours[2]), colourValue(layout.colours[3])};
    const uint32_t disabled = colourValue(layout.colours[8]);
    const bool linkStyle = (entry.flags & kButtonLinkStyle) != 0;
    const int32_t style = layout.style;
    const bool dialogButtonsVersion1 = configuration && configuration->DialogButtonsVersion == 1;

    // The title-bar buttons take neither tab stop nor font.
    const auto titleBarButton = [&](auto create) -> wxWindow* {
        return create(panel, entry.id, label, position, size, colours, activeColours, 0, style, nullptr, &disabled);
    };

    wxWindow* window = nullptr;
    if (linkStyle) {
        if (configuration && configuration->LinkButtonsVersion == 1) {
            window = new wxSpecialLinkButton(panel, entry.id, label, position, size, colours, activeColours,
                                             wxTAB_TRAVERSAL, style, &font, &disabled);
        } else {
            window = new wxLinkStyledButton(panel, entry.id, label, position, size, colours, activeColours,
                                            wxTAB_TRAVERSAL, 0, &font, &disabled);
        }
    } else if (style & kButtonStyleExit) {
        window = titleBarButton(CreateExitButton);
    } else if (style & kButtonStyleIconize) {
        window = titleBarButton(CreateIconizeButton);
    } else if (style & kButtonStyleBack) {
        window = titleBarButton(CreateBackButton);
    } else if (style & kButtonStyleForward) {
        window = titleBarButton(CreateForwardButton);
    } else if (style & kButtonStyleLanguageMenu) {
        wxLanguageButton* button = CreateLanguageButton(panel, entry.id, label, position, size, colours,
                                                        activeColours, wxTAB_TRAVERSAL, style, &font, &disabled);
        const wxImage flag = languageFlag(*installer, std::min(size.GetWidth(), size.GetHeight()));
        if (flag.IsOk()) button->RenderFlagStates(flag);
        window = button;
    } else if (themed) {
        if (dialogButtonsVersion1) {
            window = CreateSpecialDialogButton(panel, entry.id, label, position, size, colours, activeColours,
                                               wxTAB_TRAVERSAL, style, &font, &disabled);
        } else {
            const uint32_t pair[2] = {colours[0], colourValue(installer->getThemeColour(kThemeInactiveText))};
            window = new wxDialogButton(panel, entry.id, label, position, size, pair, activeColours,
                                        wxTAB_TRAVERSAL, style, &font, &disabled);
        }
    } else {
        window = new wxButton(panel, entry.id, label, position, size, 0, wxDefaultValidator, "button");
    }
    entry.window = window;

    // One binding per id: page builds reuse the ids, and a second binding
    // would run the button's action twice per click.
    Unbind(wxEVT_BUTTON, &MainFrame::onButtonCommand, this, entry.id);
    Bind(wxEVT_BUTTON, &MainFrame::onButtonCommand, this, entry.id);

    if (themed) {
        if (isColourSet(layout.colours[1])) window->SetForegroundColour(colourFromRGB(layout.colours[1]));
        if (isColourSet(layout.colours[0])) window->SetBackgroundColour(colourFromRGB(layout.colours[0]));
    }
    if (entry.flags & kButtonDisableable) window->Enable(false);
}

void MainFrame::buttonGeometry(const ButtonDescription& description, wxFont& font, wxString& label,
                               wxPoint& position, wxSize& size) {
    font = MakeGuiFont(description.layout.fontSize, description.layout.fontWeight);
    label = wxString::FromUTF8(description.caption);
    const wxSize page = pageSize();
    const bool linkStyle = (description.flags & kButtonLinkStyle) != 0;
    PageRect rect =
        computeButtonRect(description.layout, linkStyle, DisplayScale, page.GetWidth(), page.GetHeight(),
                          [&](int32_t& width, int32_t& height) {
                              int w = 0, h = 0;
                              wxWindow* measurer = panel ? static_cast<wxWindow*>(panel) : this;
                              measurer->GetTextExtent(label, &w, &h, nullptr, nullptr, &font);
                              width = w;
                              height = h;
                          });
    // A label is never cut: a button narrower than its label (a longer
    // translation, a larger font) grows, with the margin of a button sized
    // to its label and room for a language button's flag. The title-bar buttons show
    // pictures, not their labels.
    const int32_t style = description.layout.style;
    if ((style & (kButtonStyleExit | kButtonStyleIconize | kButtonStyleBack | kButtonStyleForward)) == 0 &&
        !label.empty()) {
        int w = 0, h = 0;
        wxWindow* measurer = panel ? static_cast<wxWindow*>(panel) : this;
        measurer->GetTextExtent(SplitMnemonic(label).label, &w, &h, nullptr, nullptr, &font);
        int32_t needed = w + scaleLength(linkStyle ? 4 : 10, DisplayScale);
        if (style & kButtonStyleLanguageMenu) needed += rect.h;
        fitButtonToLabel(rect, description.layout.hAlign == kAlignRight, needed, page.GetWidth());
    }
    position = wxPoint(rect.x, rect.y);
    size = wxSize(rect.w, rect.h);
}

void MainFrame::updateButtonLabel(PageButtonEntry& entry) {
    if (!entry.window || !entry.description) return;
    const ButtonDescription& source = *entry.description;
    if (source.langId == -1 && (source.layout.style & kButtonStyleLanguageMenu) == 0) return;
    ButtonDescription local = source;
    applyButtonVersionDefaults(local.layout, local.flags, installer->getUIConfiguration());
    wxFont font;
    wxString label;
    wxPoint position;
    wxSize size;
    buttonGeometry(local, font, label, position, size);
    copyTextSlot(entry.label, source.caption);
    entry.x = position.x;
    entry.y = position.y;
    entry.w = size.GetWidth();
    entry.h = size.GetHeight();
    entry.window->Move(position);
    entry.window->SetSize(size);
    entry.window->SetFont(font);
    entry.window->SetLabel(label);
}

void MainFrame::buildMnemonicAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    const auto collect = [&](DynArray<PageButtonEntry>& buttons) {
        for (const PageButtonEntry& entry : buttons) {
            const int32_t key = mnemonicKeyCode(entry.label);
            if (key == 0) continue;
            entries.emplace_back(wxACCEL_ALT, key, entry.id);
            Unbind(wxEVT_MENU, &MainFrame::onButtonCommand, this, entry.id);
            Bind(wxEVT_MENU, &MainFrame::onButtonCommand, this, entry.id);
        }
    };
    collect(dialogButtons);
    collect(subDialogButtons);
    if (entries.empty()) return;
    entries.emplace_back(wxACCEL_NORMAL, WXK_RETURN, ID_DEFAULT_BUTTON);
    entries.emplace_back(wxACCEL_ALT, WXK_ALT, ID_SHOW_MNEMONICS);
    wxAcceleratorTable table(static_cast<int>(entries.size()), entries.data());
    if (table.IsOk()) SetAcceleratorTable(table);
}

bool MainFrame::isCancelButton(const PageButtonEntry& entry) {
    if ((entry.flags & kButtonHasAction) == 0) return false;
    const std::string_view actions(entry.action);
    for (size_t start = 0; start <= actions.size();) {
        size_t end = actions.find(';', start);
        if (end == std::string_view::npos) end = actions.size();
        std::string_view argument;
        const ButtonActionKind kind = classifyButtonAction(actions.substr(start, end - start), argument);
        if (kind == ButtonActionKind::Cancel || kind == ButtonActionKind::ConfirmExit) return true;
        start = end + 1;
    }
    return false;
}

bool MainFrame::isCancelLive() {
    if (installer == nullptr) return false;
    const int32_t state = installer->getInstallerState();
    if (state == 1 || state == 5) return false;
    InstallationController* controller = gui != nullptr ? gui->getController() : nullptr;
    // After the run a cancel only closes a window that loses nothing by it
    // (a Finish page, or pages that move on by themselves to one).
    return controller == nullptr || !controller->isRunComplete() || controller->isExitWithoutConfirmation();
}

PageButtonEntry* MainFrame::liveCancelButton() {
    for (DynArray<PageButtonEntry>* buttons : {&dialogButtons, &subDialogButtons}) {
        for (PageButtonEntry& entry : *buttons) {
            if (entry.window == nullptr || !entry.window->IsShown() || !entry.window->IsEnabled()) continue;
            if (isCancelButton(entry)) return &entry;
        }
    }
    return nullptr;
}

void MainFrame::onCharHook(wxKeyEvent& event) {
    // Escape is the page's Cancel button, with its confirmation, wherever
    // that button can be pressed.
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        if (PageButtonEntry* cancel = liveCancelButton(); cancel != nullptr) {
            wxCommandEvent press(wxEVT_BUTTON, cancel->id);
            onButtonCommand(press);
            return;
        }
    }
    // Tab and Shift+Tab walk the page's controls in the order of the panel's
    // children (orderTabsByReadingOrder), round at the ends. The toolkit's
    // own focus chain would stop on the page itself, where no focus shows.
    if (event.GetKeyCode() == WXK_TAB && !event.ControlDown() && !event.AltDown() && moveFocus(!event.ShiftDown()))
        return;
    // GTK reports the Alt key's own press in ways the Alt entry of the
    // accelerator table may or may not catch: the key itself toggles the
    // mnemonics, and is consumed so that no accelerator toggles them a
    // second time.
    if (event.GetKeyCode() == WXK_ALT && !event.ControlDown() && !event.ShiftDown() && installer &&
        installer->hasColourTheme() && pageHasMnemonics(*this)) {
        wxQueueEvent(GetEventHandler(), new wxCommandEvent(wxEVT_MENU, ID_SHOW_MNEMONICS));
        return;
    }
    event.Skip();
}

int32_t MainFrame::pageState() {
    bool anyInvalid = false;
    VariableManager* variables = installer->getVariableManager();
    const auto check = [&](DynArray<DialogField*>& fields) {
        for (DialogField* field : fields) {
            if (!field) continue;
            const bool valid = field->Validate();
            if (field->description && field->description->validationVariable[0] != '\0')
                variables->setValue(field->description->validationVariable, valid ? "1" : "0");
            if (!valid) anyInvalid = true;
        }
    };
    check(dialogFields);
    check(subDialogFields);
    return pageStateFor(anyInvalid, installer->getInstallerState());
}

void MainFrame::destroyFields(DynArray<DialogField*>& fields) {
    for (DialogField* field : fields) {
        if (!field) continue;
        field->DestroyControls();
        delete field;
    }
    fields.clear();
}

void MainFrame::stashPage() {
    // The saved arrays are empty unless the exit page was entered twice
    // without a return; fields left there would have no page any more.
    destroyFields(savedDialogFields);
    destroyFields(savedSubDialogFields);
    savedControlRoutes.clear();
    savedDialogControls.clear();
    savedSubDialogControls.clear();
    savedDialogButtons.clear();
    savedSubDialogButtons.clear();

    for (DialogField* field : dialogFields)
        if (field) field->Show(false);
    for (DialogField* field : subDialogFields)
        if (field) field->Show(false);
    savedDialogFields = std::move(dialogFields);
    savedSubDialogFields = std::move(subDialogFields);
    savedControlRoutes = std::move(controlRoutes);

    const auto hideWindows = [](const auto& entries) {
        for (const auto& entry : entries)
            if (entry.window) entry.window->Hide();
    };
    hideWindows(dialogControls);
    hideWindows(subDialogControls);
    hideWindows(dialogButtons);
    hideWindows(subDialogButtons);
    savedDialogControls = std::move(dialogControls);
    savedSubDialogControls = std::move(subDialogControls);
    savedDialogButtons = std::move(dialogButtons);
    savedSubDialogButtons = std::move(subDialogButtons);
    // The exit page is built on the panel: a page area would cover it.
    if (pageArea != nullptr) pageArea->Hide();
}
