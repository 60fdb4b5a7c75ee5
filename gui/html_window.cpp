/*
 * Routes a click in the HTML view: OnLinkClicked settles empty and anchor links itself and leaves
 * the others to classifyUrl. Opening and loading go through two virtual methods, so a subclass can
 * replace either without touching the choice.
 */
#include "gui/html_window.h"

#include "foundation/console.h"
#include "gui/open_url.h"

InstallerHTMLWindow::InstallerHTMLWindow(wxWindow* parent, wxWindowID id, const wxPoint& position,
                                         const wxSize& size, long style, const wxString& name)
    : wxHtmlWindow(parent, id, position, size, style, name) {}

bool InstallerHTMLWindow::OpenExternal(const char* url) { return openUrl(url); }

void InstallerHTMLWindow::PassToBaseHandler(const wxHtmlLinkInfo& link) { wxHtmlWindow::OnLinkClicked(link); }

void InstallerHTMLWindow::OnLinkClicked(const wxHtmlLinkInfo& link) {
    const wxString target = link.GetHref();
    if (target.empty()) return;
    if (target[0] == '#') {
        ScrollToAnchor(target.substr(1));
        return;
    }
    // Held in a variable because its data is read until the end of the switch.
    const wxScopedCharBuffer utf8 = target.utf8_str();
    switch (classifyUrl(utf8.data())) {
        case UrlKind::Relative:
            PassToBaseHandler(link);
            return;
        case UrlKind::Refused:
            debugTrace("HTML view: link \"%s\" refused", utf8.data());
            return;
        case UrlKind::Openable:
            if (!OpenExternal(utf8.data())) PassToBaseHandler(link);
            return;
    }
}
