// RichTextTarget: the few wxRichTextCtrl operations the GUI's rich-text
// renderers use (the markdown translator and the RTF callback). The
// renderers write through this interface, so their call sequences can be
// checked without a display; WxRichTextTarget forwards each call to a
// control.
//
// GUI thread only.
#pragma once

#include <wx/colour.h>
#include <wx/string.h>

class wxRichTextCtrl;

class RichTextTarget {
public:
    virtual ~RichTextTarget() = default;
    virtual void Clear() = 0;
    virtual void AppendText(const wxString& text) = 0;
    virtual void AddParagraph(const wxString& text) = 0;
    virtual void BeginTextColour(const wxColour& colour) = 0;
    // wxTextAttrAlignment values: 1 left, 2 centre, 3 right, 4 justified.
    virtual void BeginAlignment(int alignment) = 0;
    virtual void BeginBold() = 0;
    virtual void BeginItalic() = 0;
    virtual void BeginUnderline() = 0;
    // Tenths of a millimetre.
    virtual void BeginLeftIndent(int leftIndent, int leftSubIndent) = 0;
    // Ends the most recently begun style, whichever it is.
    virtual void EndStyle() = 0;
    // The control's font size in points, and a new size for its font.
    virtual int GetFontPointSize() const = 0;
    virtual void SetFontPointSize(int points) = 0;
};

// Forwards to a control (not owned; must outlive the target).
class WxRichTextTarget : public RichTextTarget {
public:
    explicit WxRichTextTarget(wxRichTextCtrl& ctrl) : ctrl_(ctrl) {}
    void Clear() override;
    void AppendText(const wxString& text) override;
    void AddParagraph(const wxString& text) override;
    void BeginTextColour(const wxColour& colour) override;
    void BeginAlignment(int alignment) override;
    void BeginBold() override;
    void BeginItalic() override;
    void BeginUnderline() override;
    void BeginLeftIndent(int leftIndent, int leftSubIndent) override;
    void EndStyle() override;
    int GetFontPointSize() const override;
    void SetFontPointSize(int points) override;

private:
    wxRichTextCtrl& ctrl_;
};
