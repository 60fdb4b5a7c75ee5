// Placeholders for the page parts that are built in page_buttons.cpp,
// page_elements.cpp and fields/: weak definitions, so that the window links
// before those arrive and the real ones replace them when they do. A page
// built with these has no buttons, elements or fields.
#include "gui/dialog_field.h"
#include "gui/main_frame.h"
#include "gui/wx_gui.h"
#include "installer/core/installer.h"

// A weak symbol gives way to an ordinary definition of the same function at link time, without a
// duplicate-symbol error. The signatures here must therefore match the class declarations exactly,
// as the real ones do.
#define ZYNDO_PENDING __attribute__((weak))

// Makes no window, but still fills in the record and uses up an id: with nextId at 100 the entry
// gets 100 and the next one 101.
ZYNDO_PENDING void MainFrame::createButton(PageButtonEntry& entry, const SharedHandle<ButtonDescription>& description,
                                           int32_t& nextId) {
    entry.description = description;
    entry.id = nextId++;
}
ZYNDO_PENDING void MainFrame::buttonGeometry(const ButtonDescription&, wxFont&, wxString&, wxPoint&, wxSize&) {}
ZYNDO_PENDING void MainFrame::updateButtonLabel(PageButtonEntry&) {}
ZYNDO_PENDING void MainFrame::buildMnemonicAccelerators() {}
// Null stands for "no field made"; the int32_t references are left as the caller set them.
ZYNDO_PENDING DialogField* MainFrame::createField(const SharedHandle<FieldDescription>&, int32_t, int32_t&, int32_t&,
                                                  int32_t, bool) {
    return nullptr;
}
// Follows the rule of pageStateFor for a page without invalid fields: state 4 becomes 0, while 3,
// say, stays 3. Without an installer the state counts as 0.
ZYNDO_PENDING int32_t MainFrame::pageState() {
    const int32_t state = installer != nullptr ? installer->getInstallerState() : 0;
    return state == 4 ? 0 : state;
}
ZYNDO_PENDING void MainFrame::stashPage() {}
// Keeps the description and takes the next id as createButton does, again without creating a
// window.
ZYNDO_PENDING void MainFrame::createControl(PageElementEntry& entry,
                                            const SharedHandle<StaticElementDescription>& description,
                                            int32_t& nextId) {
    entry.description = description;
    entry.id = nextId++;
}
ZYNDO_PENDING void MainFrame::elementGeometry(const StaticElementDescription&, PageElementEntry&) {}
ZYNDO_PENDING void MainFrame::createImageWindow(PageElementEntry&) {}
ZYNDO_PENDING wxWindow* MainFrame::createTextElement(const StaticElementDescription&, int32_t, const wxPoint&,
                                                     const wxSize&) {
    return nullptr;
}
ZYNDO_PENDING wxWindow* MainFrame::createRichTextView(const StaticElementDescription&, int32_t, const wxPoint&,
                                                      const wxSize&) {
    return nullptr;
}
ZYNDO_PENDING wxWindow* MainFrame::createHtmlView(const StaticElementDescription&, int32_t, const wxPoint&,
                                                  const wxSize&) {
    return nullptr;
}
ZYNDO_PENDING wxWindow* MainFrame::createTextView(const StaticElementDescription&, int32_t, const wxPoint&,
                                                  const wxSize&) {
    return nullptr;
}
// Returns false with the output references untouched, so their values mean only what the caller
// put there.
ZYNDO_PENDING bool MainFrame::prepareStaticText(const StaticElementDescription&, const wxSize&, wxString&, wxSize&,
                                                long&, int32_t&) {
    return false;
}
// The result is a value-initialised TextStyle, whatever the text asks for.
ZYNDO_PENDING TextStyle MainFrame::parseTextStyle(const char*) { return {}; }
ZYNDO_PENDING int32_t MainFrame::fillTaskList() { return 0; }
ZYNDO_PENDING void MainFrame::updateTextElement(PageElementEntry&) {}
ZYNDO_PENDING void MainFrame::alignFieldPosition(const DialogField&, int32_t&, int32_t&) {}

// Clearing matters even though nothing is built: entries the caller's array already held would
// otherwise pass for this page's buttons.
ZYNDO_PENDING void WxGUI::buildPageButtons(int32_t, int32_t, DynArray<PageButtonEntry>& array) { array.clear(); }
ZYNDO_PENDING void WxGUI::buildPageControls(int32_t, int32_t, DynArray<PageElementEntry>& array) { array.clear(); }
// The array is emptied in both cases; only the result tells them apart, -1 without an installer
// and 0 with one.
ZYNDO_PENDING int32_t WxGUI::buildPageFields(int32_t, int32_t, DynArray<DialogField*>& array) {
    array.clear();
    return installer_ != nullptr ? 0 : -1;
}
// Adds copies behind what the target already holds and leaves the source unchanged. The two must
// be different arrays, because the loop would otherwise walk an array that grows under it.
ZYNDO_PENDING void WxGUI::appendButtonRecords(DynArray<PageButtonEntry>& target, const DynArray<PageButtonEntry>& source) {
    for (const PageButtonEntry& entry : source) target.append(entry);
}
ZYNDO_PENDING void WxGUI::appendControlRecords(DynArray<PageElementEntry>& target,
                                               const DynArray<PageElementEntry>& source) {
    for (const PageElementEntry& entry : source) target.append(entry);
}
