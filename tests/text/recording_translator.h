// A translator that records the operations of a walk as short texts, for
// tests that compare walks or check their order.
#pragma once

#include <string>
#include <vector>

#include "text/zgm_translator.h"

// Records the operations of a walk.
class RecordingTranslator : public ZGMTranslator {
public:
    // Each call adds its entry at the end, so the order of the entries is the order of the walk.
    // Nothing clears the list: a recorder that is walked twice holds both walks, one after the
    // other.
    std::vector<std::string> calls;
    void beginDocument() override { calls.push_back("doc"); }
    void endDocument() override { calls.push_back("/doc"); }
    // Level and id share one entry, as in "h1#top-x-y". The id is appended as a C string and so
    // must not be null; an empty one leaves the entry ending in '#'.
    void beginHeading(int32_t level, const char* id) override {
        calls.push_back("h" + std::to_string(level) + "#" + id);
    }
    void endHeading(int32_t level) override { calls.push_back("/h" + std::to_string(level)); }
    void beginList(int32_t kind) override { calls.push_back("list" + std::to_string(kind)); }
    void endList(int32_t kind) override { calls.push_back("/list" + std::to_string(kind)); }
    void beginListItem() override { calls.push_back("li"); }
    void endListItem() override { calls.push_back("/li"); }
    void beginStrong() override { calls.push_back("b"); }
    void endStrong() override { calls.push_back("/b"); }
    void beginEmphasis() override { calls.push_back("i"); }
    void endEmphasis() override { calls.push_back("/i"); }
    void beginBlockquote() override { calls.push_back("q"); }
    void endBlockquote() override { calls.push_back("/q"); }
    // The argument is recorded at both ends, so a walk that opens code with one value and closes
    // it with another shows up as a difference.
    void beginCode(int32_t span) override { calls.push_back("code" + std::to_string(span)); }
    void endCode(int32_t span) override { calls.push_back("/code" + std::to_string(span)); }
    void beginParagraph() override { calls.push_back("p"); }
    void endParagraph() override { calls.push_back("/p"); }
    void beginComposite() override { calls.push_back("c"); }
    void endComposite() override { calls.push_back("/c"); }
    // The target is kept at the opening only; endLink drops its argument, and the closing entry is
    // a plain "/a".
    void beginLink(const char* target) override { calls.push_back(std::string("a:") + target); }
    void endLink(const char*) override { calls.push_back("/a"); }
    // The quotes make blanks at either end of a text visible, as in 'Top ', and tell a text from
    // an operation of the same spelling. Quotes inside the text are not escaped.
    void text(const char* text) override { calls.push_back(std::string("'") + text + "'"); }
    void horizontalRule() override { calls.push_back("hr"); }
    // The widths go into the one entry, each after a blank: widths 1 and 2 give "table 1 2", and
    // no columns at all give "table".
    void beginTable(const AllocVector<int32_t>& widths) override {
        std::string call = "table";
        for (int32_t w : widths) call += " " + std::to_string(w);
        calls.push_back(call);
    }
    void endTable() override { calls.push_back("/table"); }
    void beginTableHead() override { calls.push_back("thead"); }
    void endTableHead() override { calls.push_back("/thead"); }
    void beginTableBody() override { calls.push_back("tbody"); }
    void endTableBody() override { calls.push_back("/tbody"); }
    void beginRow(int32_t cells) override { calls.push_back("tr" + std::to_string(cells)); }
    void endRow(int32_t cells) override { calls.push_back("/tr" + std::to_string(cells)); }
    // Cells record their alignment when they open; the end calls ignore theirs.
    void beginHeaderCell(int32_t align) override { calls.push_back("th" + std::to_string(align)); }
    void endHeaderCell(int32_t) override { calls.push_back("/th"); }
    void beginCell(int32_t align) override { calls.push_back("td" + std::to_string(align)); }
    void endCell(int32_t) override { calls.push_back("/td"); }
    // The size hint is an entry like the others, so an expected walk has to name it too, such as
    // "reserve8192" ahead of "doc".
    void reserve(uint32_t size) override { calls.push_back("reserve" + std::to_string(size)); }
};
