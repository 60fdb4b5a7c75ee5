// Pages taller than their window: when the fields of a page run below the
// top of its button row (longer translations, larger fonts, a smaller
// screen), the fields and the static elements above that row move into a
// scrolled page area that ends where the row begins. The buttons keep their
// places; the area scrolls by the wheel and follows the keyboard focus.
// A page that fits keeps every control on the page panel, as built.
#include <algorithm>
#include <vector>

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include "foundation/console.h"
#include "gui/controls/fonts.h"
#include "gui/main_frame.h"
#include "gui/page_layout.h"
#include "gui/wx_gui.h"
#include "installer/core/installer.h"

namespace {

template <typename Entries>
bool holds(const Entries& entries, const wxWindow* window) {
    for (const auto& entry : entries)
        if (entry.window == window) return true;
    return false;
}

}  // namespace

int32_t MainFrame::scrollPageToTop() {
    if (pageArea == nullptr) return 0;
    int x = 0, y = 0;
    pageArea->GetViewStart(&x, &y);
    if (y != 0) pageArea->Scroll(0, 0);
    return y;
}

void MainFrame::fitPageContent(int32_t keptScroll) {
    if (panel == nullptr) return;
    keptScroll = std::max(keptScroll, scrollPageToTop());
    const wxSize page = pageSize();

    // The button row: the highest of the buttons and elements (a rule above
    // the buttons) that count from the page's bottom edge.
    int32_t rowTop = page.GetHeight();
    for (const DynArray<PageButtonEntry>* buttons : {&dialogButtons, &subDialogButtons})
        for (const PageButtonEntry& entry : *buttons)
            if (entry.window != nullptr && entry.window->IsShown() && entry.vAlign == kAlignBottom)
                rowTop = std::min(rowTop, entry.y);
    for (const DynArray<PageElementEntry>* elements : {&dialogControls, &subDialogControls, &retainedControls})
        for (const PageElementEntry& entry : *elements)
            if (entry.window != nullptr && entry.vAlign == kAlignBottom) rowTop = std::min(rowTop, entry.y);

    // What a page area would hold: the fields' windows (every page window
    // that is neither a button nor a static element) and the elements that
    // end above the button row. The exit page's and the stashed page's
    // windows stay where they are.
    const auto isButton = [&](const wxWindow* window) {
        return holds(dialogButtons, window) || holds(subDialogButtons, window) || holds(exitPageButtons, window) ||
               holds(savedDialogButtons, window) || holds(savedSubDialogButtons, window);
    };
    const auto isOtherElement = [&](const wxWindow* window) {
        return holds(exitPageControls, window) || holds(savedDialogControls, window) ||
               holds(savedSubDialogControls, window);
    };
    std::vector<wxWindow*> content;
    int32_t contentBottom = 0;
    const auto collect = [&](wxWindow* parent) {
        for (wxWindow* child : parent->GetChildren()) {
            if (child == pageArea || child->IsBeingDeleted() || isButton(child) || isOtherElement(child)) continue;
            bool element = false;
            bool fits = true;
            for (const DynArray<PageElementEntry>* elements : {&dialogControls, &subDialogControls, &retainedControls})
                for (const PageElementEntry& entry : *elements)
                    if (entry.window == child) {
                        element = true;
                        fits = entry.y + entry.h <= rowTop;
                    }
            if (!fits) continue;
            content.push_back(child);
            if (!element && child->IsShown()) contentBottom = std::max(contentBottom, child->GetRect().GetBottom() + 1);
        }
    };
    collect(panel);
    if (pageArea != nullptr) collect(pageArea);

    if (contentBottom <= rowTop || rowTop <= 0) {
        // Everything fits: back onto the page panel, as built.
        if (pageArea != nullptr && (pageArea->IsShown() || !pageArea->GetChildren().empty())) {
            const std::vector<wxWindow*> hosted(pageArea->GetChildren().begin(), pageArea->GetChildren().end());
            for (wxWindow* window : hosted) {
                const wxPoint position = window->GetPosition();
                window->Reparent(panel);
                window->Move(position);
            }
            pageArea->Hide();
        }
        return;
    }

    if (pageArea == nullptr) {
        pageArea = new wxScrolledWindow(panel, wxID_ANY, wxPoint(0, 0), wxSize(page.GetWidth(), rowTop),
                                        wxVSCROLL | wxTAB_TRAVERSAL | wxNO_BORDER, "pageArea");
        pageArea->SetFont(panel->GetFont());
        pageArea->SetBackgroundColour(panel->GetBackgroundColour());
        pageArea->SetForegroundColour(panel->GetForegroundColour());
        bindDragHandlers(pageArea);
    }
    pageArea->SetSize(0, 0, page.GetWidth(), rowTop);
    for (wxWindow* window : content) {
        if (window->GetParent() == pageArea) continue;
        const wxPoint position = window->GetPosition();
        window->Reparent(pageArea);
        window->Move(position);
    }
    // A margin below the last row, as above the first.
    const int32_t margin = scaleLength(10, DisplayScale);
    pageArea->SetScrollRate(0, std::max(1, textHeight / 2));
    pageArea->SetVirtualSize(page.GetWidth(), contentBottom + margin);
    pageArea->Show();
    pageArea->Scroll(0, keptScroll);
}

void MainFrame::logPageArea() {
    if (pageArea == nullptr || !pageArea->IsShown() || installer == nullptr || installer->getVerbosity() < 2) return;
    PConsole* console = installer->getLogConsole();
    if (console == nullptr) return;
    const wxRect rect = pageArea->GetRect();
    console->Print("GUI area %d %d %d %d %d", rect.x, rect.y, rect.width, rect.height,
                   pageArea->GetVirtualSize().GetHeight());
    console->Flush();
}

wxWindow* MainFrame::elementParent(const PageElementEntry& entry) {
    if (pageArea != nullptr && pageArea->IsShown() && entry.y + entry.h <= pageArea->GetSize().GetHeight())
        return pageArea;
    return panel;
}
