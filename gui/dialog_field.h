// DialogField: one input field of a graphical installer page, bound to one
// installer variable (the text of its Field element).
//
// A field owns the few toolkit controls that show and edit its variable (a
// label and an input control, sometimes a browse button, a row of options or
// several text lines). It loads the controls from the variable, writes edits
// back at once or when the page is committed, asks the installer which parts
// of the page depend on the variable it changed and has the page refreshed,
// lays itself out again on request and tells the page whether its value is
// valid.
//
// The page builder (MainFrame::createField) constructs a field, sets `page`,
// calls Create, then Raise, then Enable with the result of the description's
// Enable condition (not for radio buttons, which split theirs per option).
// The main window routes the command events of the controls a field entered
// in its controlRoutes back to OnAction. Everything runs on the GUI thread.
//
// The concrete classes live in gui/fields/ and are made only through
// MainFrame::createField; this header stays free of the main window's header
// so the window can include it.
#pragma once

#include <wx/event.h>

#include <cstdint>
#include <memory>

#include "foundation/containers.h"
#include "installer/core/dialog_model.h"

class FieldServices;
class MainFrame;
class wxWindow;

class DialogField : public wxEvtHandler {
public:
    // Takes one reference on `description`. `layout` is the description's
    // geometry and appearance block already scaled by the page builder
    // (width, height and AlignPositionX); x and y stay as written (-1 =
    // automatic). `spacing` is floor(8 x DisplayScale + 0.5).
    DialogField(const SharedHandle<FieldDescription>& description, const ElementLayout& layout, int32_t pageIndex,
                int32_t spacing);
    // Releases the description handle (after the derived class released its
    // own resources). The controls must have been destroyed by
    // DestroyControls before; a field never deletes windows it did not
    // destroy there.
    ~DialogField() override;

    DialogField(const DialogField&) = delete;
    DialogField& operator=(const DialogField&) = delete;

    // ------------------------------------------------------------ slots
    // In slot order.

    // The handler of the field's own control events: the page's control-
    // event dispatch calls it with the id of the control that sent the event.
    virtual void OnAction(int32_t controlId) = 0;

    // Creates the controls on the page's panel at column x, row y. nextId is
    // the page's running window-id counter: each control takes its current
    // value and advances it (unless the class says otherwise); controls whose
    // events reach OnAction are entered in the page's controlRoutes. Sets
    // `shown` = visible, shows the controls only when visible, computes
    // `rowHeight` and, when visible, adds it to y.
    virtual void Create(int32_t x, int32_t& y, int32_t& nextId, bool visible) = 0;

    // Destroys the controls and forgets them; the page deletes the field
    // afterwards. The shared body destroys `mainControl`.
    virtual void DestroyControls();

    // After a language switch re-reads the (already re-translated)
    // description texts into the controls. Answers whether the field has
    // any language id; false without a page. The shared body touches no
    // control.
    virtual bool UpdateLanguageTexts();

    // Enables or disables the controls and records `enabled`.
    virtual void Enable(bool enable);

    // Raises the controls above the page's other windows while shown.
    virtual void Raise();

    // Shows the variable's current value in the controls; nothing while the
    // field is not shown.
    virtual void LoadValue() = 0;

    // Writes the controls' value to the variable; nothing while the field is
    // not shown, so a hidden field keeps its variable unchanged.
    virtual void StoreValue() = 0;

    // Evaluates the description's Condition. When it holds or cannot be
    // evaluated (-1) the field is shown at row y (or its aligned explicit
    // position), its colour refresh is applied, y grows by rowHeight and
    // rowHeight is answered. When false every control is hidden, `shown` is
    // cleared, y is unchanged and 0 is answered.
    virtual int32_t Layout(int32_t& y) = 0;

    // Whether the current value is acceptable; true for fields without a
    // check. The page stores "1"/"0" in the ValidationVariable.
    virtual bool Validate() = 0;

    // Shows or hides every control and records `shown`.
    virtual void Show(bool show) = 0;

    // ------------------------------------------------------------ state
    // Public like a record: the page builder and the re-layouts read and set
    // them.

    int32_t spacing = 0;      // gap in pixels, floor(8 x DisplayScale + 0.5)
    int32_t pageIndex = 0;    // index among the page's fields
    bool shown = false;       // follows the last Create, Layout or Show
    bool enabled = true;
    wxWindow* mainControl = nullptr;  // what the shared Enable/Raise act on (check box only)
    int32_t rowHeight = 0;    // vertical space taken on the page, set by Create
    MainFrame* page = nullptr;  // null: detached; operations needing the installer do nothing
    // What the field reaches of its page and the installer, set with `page`
    // (tests set a fake without a page). Null: detached.
    std::shared_ptr<FieldServices> services;
    SharedHandle<FieldDescription> description;

    int32_t x = -1;  // as written (-1 = automatic)
    int32_t y = -1;
    int32_t width = 0;   // scaled
    int32_t height = 0;  // scaled
    int32_t fontSize = -1;   // -1 = not given
    int32_t fontWeight = 0;  // 0 = not given
    int32_t hAlign = 0;      // AlignCode
    int32_t vAlign = 0;      // AlignCode

    // Colours, 0xFFFFFF (kColourUnset) = not set; red in bits 0-7.
    int64_t unnamedColour = kColourUnset;  // never filled by the loader
    int64_t labelColour = kColourUnset;
    int64_t inputBkgColour = kColourUnset;
    int64_t inputFgColour = kColourUnset;
    int64_t buttonBkgColour = kColourUnset;
    int64_t buttonFgColour = kColourUnset;
    int64_t invalidBkgColour = kColourUnset;
    int64_t invalidFgColour = kColourUnset;
    int64_t invalidBkgColour2 = kColourUnset;  // the loader's second copy
    int64_t invalidFgColour2 = kColourUnset;

    int32_t alignPositionX = 0;  // scaled; 0 = not given
};
