// RtfTextRenderer: reads an RTF text of the installation description with a
// small RTF subset. It keeps the plain text of the document and of its
// formatting groups (destination groups such as the font table, the colour
// table or "{\*...}" are dropped with their control words), restores the
// character styles in force before a group's "{" at its "}", turns paragraph, tab, quote and dash control words into characters,
// and passes character styles, alignment and indentation either as ANSI
// escapes into its own output (style mode 0) or as calls to a
// RichTextCallback (any other style mode). The console renders RTF pages
// with it into terminal text, re-wrapped and justified to the terminal
// width; the GUI's rich-text view feeds a rich-text control through its
// callback.
//
// Use: init, optionally setCallback, one render, use the result, freeBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The sink of the renderer's styled text. Every operation is called on the
// rendering thread during render().
class RichTextCallback {
public:
    virtual ~RichTextCallback() = default;
    // Text that is output: a single character or a formatted text.
    virtual void text(const char* text) = 0;
    // "par": a new paragraph (the line feed itself is not sent as text).
    virtual void newParagraph() = 0;
    // kind: 0 bold, 1 italic, 2 underline.
    virtual void setStyle(int32_t kind, bool on) = 0;
    // Size in points; 0 = the sink's default. Not sent by the renderer.
    virtual void setFontSize(int32_t points) = 0;
    // 0 left, 1 centre, 2 right, 3 justified.
    virtual void setAlignment(int32_t alignment) = 0;
    // "pard", "restorenormaltextmode" and the end of the text.
    virtual void resetFormatting() = 0;
    // Left indent in tenths of a millimetre.
    virtual void setLeftIndent(int32_t tenthsOfMillimetre) = 0;
    // Once, after the whole text.
    virtual void flush() = 0;
    // 0x00BBGGRR. Not sent by the renderer.
    virtual void setTextColour(uint32_t colour) = 0;
};

struct RtfTextRenderer {
    // Empty, no buffer, no callback.
    void init();
    // The callback (not owned; may be null) must stay alive during render().
    void setCallback(RichTextCallback* sink) { callback = sink; }
    // The rendered text, owned by the renderer and valid until the next
    // render or freeBuffer; null when the text is null, its braces do not
    // balance, or memory runs out. styleMode 0 writes ANSI escapes into the
    // output; any other value sends styles to the callback. wrapWidth > 0
    // re-wraps the result to that many columns, justified.
    const char* render(const char* text, int32_t styleMode, int32_t wrapWidth);
    // Frees the output.
    void freeBuffer();

    // Internal steps.
    bool appendChar(char c, bool notify = true);
    bool appendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool handleControlWord(const char* word, size_t length, bool terminalMode);

    size_t sourceLength = 0;
    size_t length = 0;
    size_t capacity = 0;
    int32_t groupDepth = 0;
    char* buffer = nullptr;
    RichTextCallback* callback = nullptr;

private:
    bool grow(size_t needed);
    bool setStyle(int32_t kind, bool on, bool terminalMode);
    bool restoreStyles(uint32_t wanted, bool terminalMode);

    // Character styles in force: 1 bold, 2 italic, 4 underline.
    uint32_t styles = 0;
    // The depth of the destination group being dropped; 0 when none is.
    int32_t skipDepth = 0;
    // The styles in force at each open "{".
    std::vector<uint32_t> savedStyles;
    bool rewrap(int32_t width);
};
