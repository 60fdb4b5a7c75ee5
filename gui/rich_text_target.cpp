#include "gui/rich_text_target.h"

#include <wx/richtext/richtextctrl.h>

void WxRichTextTarget::Clear() { ctrl_.Clear(); }
void WxRichTextTarget::AppendText(const wxString& text) {
    // The control's own AppendText moves the caret, and moving the caret
    // takes the default style from the text there, dropping the styles begun
    // since: write at the end directly.
    if (ctrl_.GetInsertionPoint() != ctrl_.GetLastPosition()) ctrl_.SetInsertionPointEnd();
    ctrl_.WriteText(text);
}
void WxRichTextTarget::AddParagraph(const wxString& text) { ctrl_.AddParagraph(text); }
void WxRichTextTarget::BeginTextColour(const wxColour& colour) { ctrl_.BeginTextColour(colour); }
void WxRichTextTarget::BeginAlignment(int alignment) {
    ctrl_.BeginAlignment(static_cast<wxTextAttrAlignment>(alignment));
}
void WxRichTextTarget::BeginBold() { ctrl_.BeginBold(); }
void WxRichTextTarget::BeginItalic() { ctrl_.BeginItalic(); }
void WxRichTextTarget::BeginUnderline() { ctrl_.BeginUnderline(); }
void WxRichTextTarget::BeginLeftIndent(int leftIndent, int leftSubIndent) {
    ctrl_.BeginLeftIndent(leftIndent, leftSubIndent);
}
void WxRichTextTarget::EndStyle() { ctrl_.EndStyle(); }
int WxRichTextTarget::GetFontPointSize() const { return ctrl_.GetFont().GetPointSize(); }
void WxRichTextTarget::SetFontPointSize(int points) {
    wxFont font = ctrl_.GetFont();
    font.SetPointSize(points);
    ctrl_.SetFont(font);
}
