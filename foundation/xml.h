// PXML: an XML document held in memory as one flat table of tags in document
// order, with the path queries the installer uses on its installation
// description, answers file, directory-tree file list and cached application
// descriptions; the strict parser that fills it and the writer that produces
// the answers file.
//
// Every tag knows its own position and its parent's position (-1 for a
// top-level tag); children are found by scanning the table. All queries work
// on positions: int32 indices, -1 meaning none or the top level.
//
// Ownership: the document owns every name, text and attribute it hands out.
// Those pointers stay valid for the document's whole life (tags added later
// do not move them; a replaced text or attribute value leaves the old pointer
// readable but stale). Equal names, and equal attribute values the parser
// meets close together or again and again, may share their characters: what
// the document hands out is never written through. A document is used by
// one thread at a time.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "foundation/stream.h"
#include "foundation/value_iterator.h"

// Strictness flags of the parse operations. The installer always parses with
// kXmlStrictAll.
constexpr int32_t kXmlStrictNoLessThanInTag = 0x01;   // '<' inside a tag is an error
constexpr int32_t kXmlStrictMatchClosing = 0x02;      // a leaf's closing tag must name it
constexpr int32_t kXmlStrictNoEofInTag = 0x04;        // the text may not end inside a tag
constexpr int32_t kXmlStrictSingleRoot = 0x08;        // one top-level element only
constexpr int32_t kXmlStrictAllClosed = 0x10;         // every element opened is closed
constexpr int32_t kXmlStrictTagNames = 0x20;          // tag names are checked for forbidden characters
constexpr int32_t kXmlStrictAttributeNames = 0x40;    // attribute names are checked the same way
constexpr int32_t kXmlStrictAll = 0x7F;

// The deepest nesting a parse accepts.
constexpr int32_t kXmlMaxDepth = 4096;

// One attribute: name and value (null for an attribute without value), as
// the document hands it out.
struct PXMLAttribute {
    const char* name = nullptr;
    const char* value = nullptr;
};

// One tag of the table as the document hands it out (a value made on
// request: the table itself keeps less, see PXML).
struct PXMLTag {
    // The tag name, never null. Names are shared: every tag of one name
    // points to the same characters.
    const char* name = nullptr;
    // The decoded, trimmed text; only leaves made by the parser have one
    // (possibly ""). An element with children has none (null).
    const char* text = nullptr;
    int32_t parent = -1;         // the parent's position, -1 at the top level
    int32_t textLength = 0;      // characters of `text`
    int32_t attributeCount = 0;  // number of attributes
};

class PXML;

// A text of a document held by a 32-bit reference (PXML::GetTextRef,
// PXML::GetAttributeRef) instead of a pointer: what keeps many of a
// document's texts for long pays 4 bytes each, and reads them back through a
// PXMLTextReader.
using PXMLTextRef = uint32_t;
// The reference of no text (where the document answers null).
inline constexpr PXMLTextRef kPXMLNoText = UINT32_MAX;

// Reads back the references a document had handed out when the reader was
// made (PXML::GetTextReader), and keeps their texts in place as long as it
// lives, even once the document is moved from or destroyed (as the document's
// text owner does). A reader made from an empty document reads nothing.
class PXMLTextReader {
public:
    PXMLTextReader() = default;
    // The text `text` refers to; null for kPXMLNoText. Any other reference
    // must be one the document handed out before the reader was made.
    const char* text(PXMLTextRef text) const;

private:
    friend class PXML;
    std::shared_ptr<const void> owner_;
    std::vector<const char*> pages_;  // a copy of the document's page table
};

// The attributes of one tag in their order, each handed out as a value.
class PXMLAttributeList {
public:
    using Iterator = ValueIterator<PXMLAttributeList, PXMLAttribute>;

    PXMLAttributeList() = default;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Attribute `index` (< size()).
    PXMLAttribute operator[](size_t index) const;
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, count_); }

private:
    friend class PXML;
    PXMLAttributeList(const PXML* document, size_t first, size_t count)
        : document_(document), first_(first), count_(count) {}
    const PXML* document_ = nullptr;
    size_t first_ = 0;
    size_t count_ = 0;
};

class PXML {
public:
    PXML();
    virtual ~PXML();
    PXML(PXML&&) noexcept;
    PXML& operator=(PXML&&) noexcept;
    PXML(const PXML&) = delete;
    PXML& operator=(const PXML&) = delete;

    // Called by VisitSubtree for every visited tag (`root` is the tag the walk
    // started at); a non-zero answer stops the walk. The base answers 0.
    virtual int32_t OnVisit(int32_t root, int32_t tag, int32_t userData, std::vector<int32_t>* list);

    // ---- Reading the table --------------------------------------------------

    int32_t GetTagCount() const { return static_cast<int32_t>(tags_.size()); }
    // The tag at `index`, or none outside the table.
    std::optional<PXMLTag> GetTag(int32_t index) const;
    // Name, text (null when the tag has none or the index is outside) and
    // parent (-1 outside) of the tag at `index`.
    const char* GetName(int32_t index) const;
    const char* GetText(int32_t index) const;
    int32_t GetParent(int32_t index) const;
    // The attributes of a tag in their order; empty outside the table.
    PXMLAttributeList GetAttributes(int32_t index) const;

    // ---- Queries ------------------------------------------------------------

    // The value of the last attribute of tag `index` whose name equals `name`
    // ignoring ASCII case; null for an index outside the table, no match, or
    // an attribute without value.
    const char* GetAttribute(int32_t index, std::string_view name) const;

    // The first tag after position `after` (-1: from the start) named `name`
    // exactly, at any depth; -1 if none.
    int32_t FindNextTag(std::string_view name, int32_t after = -1) const;

    // Walks the '/'-separated components of `path` (one leading '/' skipped;
    // a trailing '/' adds an empty last component). Each component is looked
    // up as the first tag after `from` whose parent is the current parent and
    // whose name equals it; a match becomes the parent of the next component
    // and is appended to `list` when given; a component that matches nothing
    // is skipped (the parent stays). The answer is the last component's
    // match, or -1. The walk starts under the top level when `from` < 0, else
    // under the parent of `from`, so calling again with the previous result
    // as `from` yields the next sibling of that name:
    //   for (int32_t i = doc.FindPath("R/Item"); i >= 0; i = doc.FindPath("R/Item", i)) ...
    int32_t FindPath(std::string_view path, int32_t from = -1, std::vector<int32_t>* list = nullptr) const;

    // Walks the components of `path` down from `parent` (-1: the top level),
    // each the first child of that name; -1 as soon as one is missing. A
    // trailing '/' ends the walk.
    int32_t FindChildPath(int32_t parent, std::string_view path) const;

    // The first tag after position `after` whose parent is `parent` and whose
    // name equals `name` exactly; -1 if none.
    int32_t FindNextChild(int32_t parent, std::string_view name, int32_t after = -1) const;

    // Appends the positions of every tag whose parent is `parent` (-1: the
    // top-level tags) to `list` in document order; the list is not cleared.
    // Answers 0.
    int32_t GetChildren(int32_t parent, std::vector<int32_t>& list) const;

    // Pre-order walk of `tag` and its descendants: each visited tag is
    // appended to `list` when given, then OnVisit is called. Answers the
    // first non-zero OnVisit result, or 0.
    int32_t VisitSubtree(int32_t tag, int32_t userData, std::vector<int32_t>* list = nullptr);

    // ---- Parsing ------------------------------------------------------------
    // A parse stops at the first error; tags completed before it stay. The
    // parser's own messages carry no context and name byte offsets counted
    // from the start of the parsed text. Elements nested deeper than
    // kXmlMaxDepth levels (counted from the top level) are refused with
    // "Elements nested deeper than %d levels at byte %d" (code -1): such a
    // document could not be written back at a sane size.

    // Parses the file at `path` at the top level. Errors under
    // "ParseFileStrict": "Empty file name"; "Could not open file %s for
    // parsing." over the open error; "Failed parsing XML file: %s" over the
    // parse error (keeping its code).
    [[nodiscard]] bool ParseFileStrict(const char* path, int32_t flags, ErrorChain& err);
    // ParseAndInsertStreamStrict(stream, -1, flags, err).
    [[nodiscard]] bool ParseStreamStrict(PStream& stream, int32_t flags, ErrorChain& err);
    // Reads the whole stream (opening it when it is not open) and parses it
    // under `parent` (-1: the top level). The stream is closed afterwards,
    // whatever the outcome. A stream of known size over 1 MiB is read twice
    // from where it stands (it must Seek back there): once whole, to check
    // it can be read and to size the lists, then piece by piece as the parse
    // reaches it, so its text is never held whole beside the document. Should
    // the second read fail or end short (the file changed meanwhile), what
    // the parse added is taken out again and the read's error reported. A
    // parent outside the table fails with "Trying to insert XML with
    // non-existent parent tag" (code 4).
    [[nodiscard]] bool ParseAndInsertStreamStrict(PStream& stream, int32_t parent, int32_t flags, ErrorChain& err);
    // Parses text held in memory under `parent` (-1: the top level). The text
    // need not be NUL-terminated; the document keeps copies of what it needs.
    [[nodiscard]] bool ParseBuffer(std::string_view text, int32_t parent, int32_t flags, ErrorChain& err);
    // ParseBuffer of the `size` bytes at `text`, for a caller with no further
    // use for them: as the parse moves on, it gives back the whole pages of
    // the text it has passed (they read back as zeros afterwards), so a large
    // text is not resident whole beside the document it fills. The memory
    // stays the caller's to free.
    [[nodiscard]] bool ParseBufferAndRelease(char* text, size_t size, int32_t parent, int32_t flags, ErrorChain& err);

    // ---- Building -----------------------------------------------------------

    // Walks the components of `path` down from `parent`, creating the missing
    // ones (intermediate tags get empty text). With flags 0 an existing last
    // element is reused and its text replaced by a copy of `text` (null: no
    // text); with flags 1 a new last element is always appended. Answers the
    // position of the last element; -1 for a parent outside the table or a
    // path without components. A component that is not a valid tag name
    // (IsValidName) is refused before anything is created: -1, and `err`,
    // when given, says "Invalid tag name \"%s\"" (context "InsertPath").
    int32_t InsertPath(int32_t parent, std::string_view path, const char* text, int32_t flags = 0,
                       ErrorChain* err = nullptr);

    // Gives the last attribute of `tag` named `name` (ignoring case; its own
    // spelling is kept) a copy of `value` (null: no value), or appends the
    // pair. Answers 0, or -1 for a position outside the table or a name that
    // is not a valid attribute name (IsValidName; `err`, when given, says
    // "Invalid attribute name \"%s\"", context "SetAttribute"). Memory stays
    // linear in the number of attributes whatever order tags get them in.
    int32_t SetAttribute(int32_t tag, std::string_view name, const char* value, ErrorChain* err = nullptr);

    // Removes each tag marked in `marked` (by position; positions past its
    // end are unmarked) that has no children, with its attributes; a marked
    // tag with children stays. The tags after a removed one move up, so any
    // position taken before is stale. What the document handed out stays
    // valid (its texts stay in the arena); the room of the removed tags and
    // attributes is given back. Throws std::bad_alloc without memory for the
    // smaller lists, the document then unchanged.
    void RemoveLeaves(const std::vector<bool>& marked);

    // Gives back the index of each tag's children that the path queries
    // keep (a few bytes a tag); the next query builds it again.
    void ReleaseQueryIndex() const;

    // True when `name` can be written and parsed back as a tag or attribute
    // name: not empty, no blank, no NUL, none of the characters the strict
    // parser forbids in names, and not starting with '-', '.' or a digit.
    static bool IsValidName(std::string_view name);

    // Keeps the characters of every name, text and attribute value the
    // document hands out (now or later) in place for as long as the answer
    // is held, even once the document is moved from or destroyed: what
    // refers to those texts instead of copying them holds it beside them.
    std::shared_ptr<const void> GetTextOwner() const { return arena_; }

    // ---- Texts by reference -------------------------------------------------
    // What holds many of the document's texts for long can keep each as a
    // reference of 4 bytes and read it back through a PXMLTextReader.

    // The reference of the text GetText(index) answers, and of the value
    // GetAttribute(index, name) answers; kPXMLNoText where those answer null.
    PXMLTextRef GetTextRef(int32_t index) const;
    PXMLTextRef GetAttributeRef(int32_t index, std::string_view name) const;
    // A reader of every reference handed out so far (a copy of the page
    // table, 8 bytes per 64 KiB of texts, and the text owner).
    PXMLTextReader GetTextReader() const;

    // ---- Writing ------------------------------------------------------------

    // The document as text: no declaration, one space of indent per depth,
    // the five entities encoded in texts and attribute values, "\n" line ends.
    void WriteToString(std::string& out) const;

    // Writes the document to `path` through a temporary file in the same
    // folder that replaces the old file only when complete. A file that is
    // replaced passes on its mode (and, when the process runs as root, its
    // owner), so an answers file kept at 0600 stays private; a new file gets
    // 0644. Answers 0 when written, -1 when the file could not be created,
    // 1 when writing it failed later (`err` says why; either way any old
    // file is left as it was).
    [[nodiscard]] int32_t WriteFile(const char* path, ErrorChain& err) const;

private:
    // Texts, names and attribute values are not held by pointer but by a
    // 32-bit reference into the document's arena: an address in a space of
    // 64 KiB pages, each mapped to where its bytes lie (pages_). The arena's
    // blocks never move, so what the document hands out stays valid; a
    // document of many small tags costs half the room a pointer per text
    // would. The space holds 4 GiB of texts less a page; a document that
    // would need more fails to allocate (std::bad_alloc).
    using TextRef = PXMLTextRef;
    static constexpr TextRef kNoText = kPXMLNoText;
    static constexpr uint32_t kPageBits = 16;
    static constexpr size_t kPageSize = size_t{1} << kPageBits;

    // What the table keeps of a tag: its text's length is where its NUL is.
    struct StoredTag {
        TextRef name = kNoText;
        TextRef text = kNoText;
        int32_t parent = -1;
        int32_t attributeFirst = 0;  // where its attributes start in attributes_
        int32_t attributeCount = 0;
    };
    struct StoredAttribute {
        TextRef name = kNoText;
        TextRef value = kNoText;  // kNoText: without value
    };

    struct Arena;

    const char* textAt(TextRef text) const {
        return text == kNoText ? nullptr : pages_[text >> kPageBits] + (text & (kPageSize - 1));
    }
    // Room for `size` bytes: its reference, and in `out` where to write.
    TextRef allocateText(size_t size, char*& out);
    TextRef storeText(std::string_view text);
    // The text "", kept once.
    TextRef emptyText();
    // A tag or attribute name: one copy per distinct name.
    TextRef storeName(std::string_view name);
    // An attribute value as the parser found it (no entity in it): a value
    // equal to one stored shortly before, or to one met repeatedly before,
    // shares its characters.
    TextRef storeValue(std::string_view value);
    // Sizes the empty tag and attribute lists for the tags and attributes
    // `text` can hold at most, counted in one pass over it.
    void reserveLists(std::string_view text);
    // Gives back the room a parse into an empty document left unused at the
    // end of the tag and attribute lists.
    void trimLists();
    // Takes out the tags and attributes from these positions on (what a
    // parse added before it failed to read its text); their texts stay in
    // the arena, unused.
    void dropTagsFrom(size_t tagCount, size_t attributeCount);
    int32_t appendTag(std::string_view name, int32_t parent);
    bool nameIs(int32_t index, std::string_view name) const;
    PXMLAttribute attributeAt(size_t index) const {
        const StoredAttribute& attribute = attributes_[index];
        return PXMLAttribute{textAt(attribute.name), textAt(attribute.value)};
    }

    // The first tag after `after` whose parent is `parent` and whose name is
    // `name`, through the child index.
    int32_t firstChildNamed(int32_t parent, std::string_view name, int32_t after) const;

    friend class PXMLParser;
    friend class PXMLAttributeList;
    friend class PXMLTextReader;
    friend class PXMLTestAccess;  // tests read the size of the attribute list

    struct ChildIndex;

    std::vector<StoredTag> tags_;
    std::vector<StoredAttribute> attributes_;
    // Slots reserved for each tag's attribute run (by tag position; missing
    // or -1: exactly its count). SetAttribute grows a run that has to move
    // with room to spare, so its moves stay few.
    std::vector<int32_t> attributeCapacity_;
    // Shared with what GetTextOwner handed out.
    std::shared_ptr<Arena> arena_;
    // Where each page of the arena's space lies (see TextRef).
    std::vector<char*> pages_;
    // The positions of the children of each (parent, name), built at the
    // first path query and kept up to date as tags are added.
    mutable std::unique_ptr<ChildIndex> childIndex_;
};

inline PXMLAttribute PXMLAttributeList::operator[](size_t index) const {
    return document_->attributeAt(first_ + index);
}

inline const char* PXMLTextReader::text(PXMLTextRef text) const {
    if (text == kPXMLNoText) return nullptr;
    assert((text >> PXML::kPageBits) < pages_.size());
    return pages_[text >> PXML::kPageBits] + (text & (PXML::kPageSize - 1));
}

// Replaces the five entities (&amp; &lt; &apos; &quot; &gt;) by their
// characters, appending to `out`; any other '&' is copied as it is.
void decodeXmlEntities(std::string_view text, std::string& out);
// Replaces & < ' " > by their entities, appending to `out`.
void encodeXmlEntities(std::string_view text, std::string& out);
