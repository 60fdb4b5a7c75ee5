// InstallerHTMLWindow: the HTML view of a page and of the scrolling-text
// dialog. A clicked link is handled by what it is:
//  - empty: nothing;
//  - "#anchor": the view scrolls to the anchor (the HTML translator writes
//    heading ids such links name);
//  - a relative link (no scheme): the view loads it, as any HTML view does;
//  - an http, https, mailto or acceptable file URL: openUrl; when that
//    cannot start anything, the view handles it as above;
//  - any other scheme (javascript:, data:, ...): refused and logged, nothing
//    is opened or loaded.
//
// GUI thread only.
#pragma once

#include <wx/html/htmlwin.h>

class InstallerHTMLWindow : public wxHtmlWindow {
public:
    InstallerHTMLWindow(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = wxHW_SCROLLBAR_AUTO,
                        const wxString& name = "htmlWindow");
    ~InstallerHTMLWindow() override = default;

    void OnLinkClicked(const wxHtmlLinkInfo& link) override;

protected:
    // Starts the opener for an accepted URL (openUrl); tests replace it.
    virtual bool OpenExternal(const char* url);
    // The toolkit's own handling: loads the link into the view.
    virtual void PassToBaseHandler(const wxHtmlLinkInfo& link);
};
