// A RichTextTarget that records every call as one line, so the rich-text
// renderers can be checked without a display.
#pragma once

#include <string>
#include <vector>

#include "gui/rich_text_target.h"

// Turns each overridden call, except the font size query, into a string appended to `calls` in
// call order: a name, then the arguments separated by spaces. The size given to SetFontPointSize
// is also kept in `fontSize`, so a renderer that reads the size back gets the last one it set, or
// 10 at the start.
class RecordingRichText : public RichTextTarget {
public:
    std::vector<std::string> calls;
    int fontSize = 10;

    // Recorded like the other calls; the earlier lines and `fontSize` stay as they are.
    void Clear() override { calls.push_back("Clear"); }
    void AppendText(const wxString& text) override { calls.push_back("AppendText " + utf8(text)); }
    void AddParagraph(const wxString& text) override { calls.push_back("AddParagraph " + utf8(text)); }
    void BeginTextColour(const wxColour& colour) override {
        // Pure red is recorded as "BeginTextColour #FF0000".
        calls.push_back("BeginTextColour " + utf8(colour.GetAsString(wxC2S_HTML_SYNTAX)));
    }
    void BeginAlignment(int alignment) override { calls.push_back("BeginAlignment " + std::to_string(alignment)); }
    void BeginBold() override { calls.push_back("BeginBold"); }
    void BeginItalic() override { calls.push_back("BeginItalic"); }
    void BeginUnderline() override { calls.push_back("BeginUnderline"); }
    void BeginLeftIndent(int leftIndent, int leftSubIndent) override {
        calls.push_back("BeginLeftIndent " + std::to_string(leftIndent) + " " + std::to_string(leftSubIndent));
    }
    void EndStyle() override { calls.push_back("EndStyle"); }
    int GetFontPointSize() const override { return fontSize; }
    void SetFontPointSize(int points) override {
        fontSize = points;
        // The line says "SetFont", not the method's full name, so expected lists must use that.
        calls.push_back("SetFont " + std::to_string(points));
    }

private:
    static std::string utf8(const wxString& text) { return std::string(text.utf8_str().data()); }
};
