// The strict XML parser: fills a PXML document from text.
//
// It accepts the small XML dialect of the installer's own files: elements,
// attributes in single or double quotes, the five predefined entities,
// comments and processing instructions. Each strictness flag turns one kind
// of sloppiness into an error; the installer sets them all. A large stream
// (a tree's description of many files) is parsed as it is read, so its text
// is never held whole beside the document it fills.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/xml.h"
#include "foundation/xml_internal.h"

namespace {

constexpr bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that may not appear in a tag or attribute name (bit 1), and
// characters that may not start one (bit 2).
struct NameTable {
    unsigned char bits[256] = {};
    constexpr NameTable() {
        for (const char* p = "!\"#$%&'()*+,/;<=>?@[\\]^`{|}~"; *p; ++p) bits[static_cast<unsigned char>(*p)] = 3;
        for (const char* p = "-.0123456789"; *p; ++p) bits[static_cast<unsigned char>(*p)] |= 2;
    }
};
constexpr NameTable kNameTable;

bool hasForbiddenNameCharacters(std::string_view name) {
    if (!name.empty() && (kNameTable.bits[static_cast<unsigned char>(name[0])] & 2)) return true;
    for (char c : name) {
        if (kNameTable.bits[static_cast<unsigned char>(c)] & 1) return true;
    }
    return false;
}

}  // namespace

bool PXML::IsValidName(std::string_view name) {
    if (name.empty() || hasForbiddenNameCharacters(name)) return false;
    for (char c : name) {
        if (c == '\0' || isXmlSpace(c)) return false;
    }
    return true;
}

namespace {

std::string_view trimXmlSpace(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isXmlSpace(text[begin])) ++begin;
    while (end > begin && isXmlSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// printf's %s needs a terminated copy of a piece of the input.
std::string terminated(std::string_view text) { return std::string(text); }

}  // namespace

void (*xmlPieceTextObserver)(const void* mapping, size_t length) = nullptr;

namespace {

// Counts, over a text met in pieces, what the tag and attribute lists are
// sized for before a parse (see PXML::reserveLists).
class ListCounter {
public:
    void add(std::string_view piece) {
        const char* at = piece.data();
        const char* const end = at + piece.size();
        while (at != end) {
            if (state_ == State::kOutside) {
                const void* open = std::memchr(at, '<', static_cast<size_t>(end - at));
                if (open == nullptr) return;
                at = static_cast<const char*>(open) + 1;
                state_ = State::kAfterOpen;
                continue;
            }
            if (state_ == State::kAfterOpen) {
                // The character after '<' tells a tag, and is part of it.
                isTag_ = *at != '/' && *at != '?' && *at != '!';
                quotes_ = 0;
                state_ = State::kInTag;
            }
            for (; at != end && *at != '>'; ++at) quotes_ += *at == '"' || *at == '\'';
            if (at == end) return;
            closeTag();
            ++at;
        }
    }
    // After the last piece: a text that ends inside a tag counts it too.
    void finish() {
        if (state_ == State::kInTag) closeTag();
        state_ = State::kOutside;
    }
    size_t tags() const { return tags_; }
    size_t quotes() const { return quoteCount_; }

private:
    void closeTag() {
        if (isTag_) {
            ++tags_;
            quoteCount_ += quotes_;
        }
        state_ = State::kOutside;
    }
    enum class State { kOutside, kAfterOpen, kInTag };
    State state_ = State::kOutside;
    bool isTag_ = false;
    size_t quotes_ = 0;
    size_t tags_ = 0;
    size_t quoteCount_ = 0;
};

// A stream larger than this is parsed from a window of its text, read this
// much at least at a time; the pages behind the parser are given back each
// time it has moved on by this much.
constexpr size_t kTextPiece = size_t{1} << 20;

}  // namespace

// The text of a large stream, read into an anonymous private mapping as the
// parser reaches it, the pages the parser has passed given back: the whole
// text is never resident beside the lists and texts the parse fills. The
// mapping is as long as the stream, so the text never moves and every offset
// the parser reports is the one a parse of the whole text in memory reports.
// The file itself is not mapped: a file another process shortened while
// mapped would kill this one (SIGBUS) at the next read of a lost page.
class XmlPieceText {
public:
    XmlPieceText() = default;
    XmlPieceText(const XmlPieceText&) = delete;
    XmlPieceText& operator=(const XmlPieceText&) = delete;
    ~XmlPieceText() {
        if (base_ != nullptr && owned_) {
            if (xmlPieceTextObserver != nullptr) xmlPieceTextObserver(base_, length_);
            (void)::munmap(base_, length_);
        }
    }

    // Reserves room for `length` (> 0) bytes; false when the system refuses.
    bool map(size_t length) {
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return false;
        base_ = static_cast<char*>(mapping);
        length_ = length;
        owned_ = true;
        releasedTo_ = reinterpret_cast<uintptr_t>(base_);
        return true;
    }
    // The whole text is `text`, already in memory the caller hands over:
    // it is not read, and the whole pages the parser has passed are given
    // back as from a mapping (they read back as zeros). The memory stays
    // the caller's to free.
    void adopt(char* text, size_t size) {
        static const uintptr_t pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        base_ = text;
        length_ = limit_ = read_ = size;
        owned_ = false;
        releasedTo_ = (reinterpret_cast<uintptr_t>(text) + pageSize - 1) & ~(pageSize - 1);
    }
    // Where the text starts; the first kTextPiece bytes (or the whole room
    // when less) serve as a read buffer until start() is called.
    char* base() const { return base_; }
    size_t length() const { return length_; }

    // From here on the text is read from `stream` (at its current position)
    // as the parser asks for it, `limit` bytes at most.
    void start(PStream& stream, size_t limit) {
        stream_ = &stream;
        limit_ = std::min(limit, length_);
        read_ = 0;
        releasedTo_ = reinterpret_cast<uintptr_t>(base_);
    }
    // What has been read so far.
    std::string_view text() const { return std::string_view(base_, read_); }

    // Reads on, a piece at least, and at least as much as lies between `from`
    // (where the parser's step began) and the end of what was read: a step
    // over a long run of text is looked at again a few times, not once per
    // piece. The text ends at its first NUL. Answers whether anything was
    // added; false when the text is whole or reading failed (failed()).
    bool extend(size_t from) {
        if (failed_ || stream_ == nullptr || read_ >= limit_) return false;
        const size_t want = std::max(kTextPiece, read_ - std::min(from, read_));
        const size_t target = want >= limit_ - read_ ? limit_ : read_ + want;
        const size_t before = read_;
        while (read_ < target) {
            int32_t got = 0;
            const size_t ask = std::min(target - read_, static_cast<size_t>(INT32_MAX));
            if (!stream_->Read(base_ + read_, static_cast<int32_t>(ask), got, readError_)) {
                failed_ = true;
                return false;
            }
            if (got <= 0) {
                failed_ = true;
                shortRead_ = true;
                return false;
            }
            read_ += static_cast<size_t>(got);
        }
        if (const void* nul = std::memchr(base_ + before, '\0', read_ - before)) {
            read_ = static_cast<size_t>(static_cast<const char*>(nul) - base_);
            limit_ = read_;
        }
        return read_ > before;
    }

    // The parser reads nothing before `position` any more: once it has moved
    // on by a piece, the whole pages behind it are given back (they would
    // read back as zeros, never as the text).
    void release(size_t position) {
        static const uintptr_t pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t upTo = (reinterpret_cast<uintptr_t>(base_) + std::min(position, read_)) & ~(pageSize - 1);
        if (upTo < releasedTo_ || upTo - releasedTo_ < kTextPiece) return;
        if (xmlPieceTextObserver != nullptr && owned_) xmlPieceTextObserver(base_, length_);
        (void)::madvise(reinterpret_cast<void*>(releasedTo_), upTo - releasedTo_, MADV_DONTNEED);
        releasedTo_ = upTo;
    }

    bool failed() const { return failed_; }
    // Whether the stream ended before the text's length, and how much was read.
    bool shortRead() const { return shortRead_; }
    size_t readCount() const { return read_; }
    ErrorChain& readError() { return readError_; }

private:
    char* base_ = nullptr;
    size_t length_ = 0;
    PStream* stream_ = nullptr;
    size_t limit_ = 0;
    size_t read_ = 0;
    uintptr_t releasedTo_ = 0;  // the pages up to here are given back
    bool owned_ = false;         // the mapping is this object's
    bool failed_ = false;
    bool shortRead_ = false;
    ErrorChain readError_;
};

namespace {

// The messages of a stream that could not be read whole.
void reportReadError(ErrorChain& err, const ErrorChain& readError) {
    RefString reason;
    errorToString(reason, readError);
    makeError(err, "ParseAndInsertStreamStrict", -1, "Error occurred while reading the input stream: %s",
              reason.c_str());
}

void reportShortRead(ErrorChain& err, int64_t count, int64_t size) {
    makeError(err, "ParseAndInsertStreamStrict", 3, "Read data does not match file size (read: %d, file size: %d)",
              static_cast<int32_t>(count), static_cast<int32_t>(size));
}

}  // namespace

// Parser state for one call of ParseBuffer, or of a parse of a large stream
// read in pieces.
class PXMLParser {
public:
    PXMLParser(PXML& document, std::string_view text, int32_t parent, int32_t flags)
        : doc_(document), text_(text), insertionParent_(parent), current_(parent), flags_(flags) {
        for (int32_t tag = parent; tag >= 0; tag = doc_.tags_[static_cast<size_t>(tag)].parent) ++depth_;
    }
    // The text is what `pieces` has read so far (nothing yet), and more as
    // the parse reaches its end.
    PXMLParser(PXML& document, XmlPieceText& pieces, int32_t parent, int32_t flags)
        : PXMLParser(document, pieces.text(), parent, flags) {
        pieces_ = &pieces;
    }

    bool run(ErrorChain& err);

    // Reads the `size` bytes of `stream` (from `start`, where it stands) into
    // `pieces` twice: once to check that all of it can be read and to count
    // what the lists need, then piece by piece as the parse goes. Errors are
    // those of PXML::ParseAndInsertStreamStrict; a read that fails during the
    // parse takes out what the parse added.
    static bool parseInPieces(PXML& document, PStream& stream, XmlPieceText& pieces, int64_t start, int64_t size,
                              int32_t parent, int32_t flags, ErrorChain& err);
    // ParseBuffer of `text`; when `handedOver` (the text's own characters)
    // is given, the pages the parser has passed are given back as it goes.
    static bool parseInMemory(PXML& document, std::string_view text, char* handedOver, int32_t parent, int32_t flags,
                              ErrorChain& err);

private:
    bool parseTagHeader(std::string_view raw, ErrorChain& err);
    const char* tagName(int32_t index) const { return doc_.GetName(index); }
    PXML::TextRef decodeToArena(std::string_view raw);

    PXML& doc_;
    std::string_view text_;
    int32_t insertionParent_;
    int32_t current_;
    int32_t lastCreated_ = -1;
    int32_t flags_;
    int32_t depth_ = 0;  // levels of the current element, counted from the top level
    // Set when the text is read in pieces as the parse reaches it.
    XmlPieceText* pieces_ = nullptr;
};

PXML::TextRef PXMLParser::decodeToArena(std::string_view raw) {
    char* out = nullptr;
    const PXML::TextRef ref = doc_.allocateText(raw.size() + 1, out);
    size_t decoded;
    if (std::memchr(raw.data(), '&', raw.size()) == nullptr) {
        if (!raw.empty()) std::memcpy(out, raw.data(), raw.size());
        decoded = raw.size();
    } else {
        decoded = xmlDecodeEntities(raw, out);
    }
    out[decoded] = '\0';
    return ref;
}

// Splits the trimmed text of an opening tag into the name and the attributes
// and appends the tag under the current element. Nothing is added on failure.
bool PXMLParser::parseTagHeader(std::string_view raw, ErrorChain& err) {
    if (raw.empty() || isXmlSpace(raw[0]) || raw[0] == '/') {
        makeError(err, nullptr, -1, "Invalid tag name - no name or leading whitespace");
        return false;
    }
    size_t pos = 0;
    while (pos < raw.size() && !isXmlSpace(raw[pos]) && raw[pos] != '/') ++pos;
    std::string_view name = raw.substr(0, pos);
    if ((flags_ & kXmlStrictTagNames) && hasForbiddenNameCharacters(name)) {
        makeError(err, nullptr, -1, "Invalid characters in tagname: %s", terminated(name).c_str());
        return false;
    }
    const size_t attributesBefore = doc_.attributes_.size();
    auto fail = [&](int32_t code, const char* format, std::string_view what) {
        doc_.attributes_.resize(attributesBefore);
        makeError(err, nullptr, code, format, terminated(what).c_str());
        return false;
    };
    for (;;) {
        while (pos < raw.size() && (isXmlSpace(raw[pos]) || raw[pos] == '/')) ++pos;
        if (pos >= raw.size()) break;
        size_t nameStart = pos;
        while (pos < raw.size() && !isXmlSpace(raw[pos]) && raw[pos] != '=') ++pos;
        if (pos >= raw.size()) {
            doc_.attributes_.resize(attributesBefore);
            makeError(err, nullptr, -1, "Invalid attrib name - length overrun (not possible?)");
            return false;
        }
        std::string_view attributeName = raw.substr(nameStart, pos - nameStart);
        if ((flags_ & kXmlStrictAttributeNames) && hasForbiddenNameCharacters(attributeName)) {
            return fail(-1, "Invalid attrib name - invalid characters: %s", attributeName);
        }
        // Anything between the name and the opening quote is ignored.
        size_t quote = pos;
        while (quote < raw.size() && raw[quote] != '"' && raw[quote] != '\'') ++quote;
        if (quote >= raw.size()) {
            return fail(-2, "Missing opening quotation for attribute: %s", attributeName);
        }
        size_t closing = raw.find(raw[quote], quote + 1);
        if (closing == std::string_view::npos) {
            return fail(-3, "Missing closing quotation for attribute: %s", attributeName);
        }
        PXML::StoredAttribute attribute;
        attribute.name = doc_.storeName(attributeName);
        const std::string_view rawValue = raw.substr(quote + 1, closing - quote - 1);
        attribute.value = rawValue.find('&') == std::string_view::npos ? doc_.storeValue(rawValue)
                                                                        : decodeToArena(rawValue);
        doc_.attributes_.push_back(attribute);
        pos = closing + 1;
    }
    int32_t index = doc_.appendTag(name, current_);
    PXML::StoredTag& tag = doc_.tags_[static_cast<size_t>(index)];
    tag.attributeFirst = static_cast<int32_t>(attributesBefore);
    tag.attributeCount = static_cast<int32_t>(doc_.attributes_.size() - attributesBefore);
    current_ = lastCreated_ = index;
    return true;
}

bool PXMLParser::run(ErrorChain& err) {
    const char* const base = text_.data();
    size_t size = text_.size();
    size_t pos = 0;
    // A text read in pieces: wherever a step meets the end of what was read,
    // more is read and the step taken again from `pos`, so each step sees
    // what it would see in the whole text. Nothing before `pos` is read
    // again: messages name offsets and tags already stored, never the text.
    auto readMore = [&] {
        if (pieces_ == nullptr || !pieces_->extend(pos)) return false;
        size = pieces_->text().size();
        return true;
    };
    auto readFailed = [&] { return pieces_ != nullptr && pieces_->failed(); };
    while (pos < size || readMore()) {
        if (pieces_ != nullptr) pieces_->release(pos);
        // Step 1: the next '<'; what lies before it is the current text run.
        const void* found = std::memchr(base + pos, '<', size - pos);
        if (!found) {
            if (readMore()) continue;
            break;
        }
        const size_t open = static_cast<size_t>(static_cast<const char*>(found) - base);
        // What follows the '<' tells a declaration or a comment.
        if (size - open < 4) {
            if (readMore()) continue;
            if (readFailed()) return false;
        }
        const std::string_view textRun(base + pos, open - pos);

        // Processing instruction: skipped up to its '?' (or the character
        // before a '>').
        if (open + 1 < size && base[open + 1] == '?') {
            size_t scan = open + 2;
            while (scan < size && base[scan] != '?' && !(scan + 1 < size && base[scan + 1] == '>')) ++scan;
            if (scan >= size) {
                if (readMore()) continue;
                break;
            }
            pos = scan;
            continue;
        }
        // Comment: ends at the first "-->" (a run of three dashes does not
        // count as the two before '>').
        if (size - open >= 4 && std::memcmp(base + open + 1, "!--", 3) == 0) {
            size_t scan = open + 4;
            int dashes = 0;
            bool closed = false;
            for (; scan < size; ++scan) {
                char c = base[scan];
                if (c == '-' && dashes < 2) {
                    ++dashes;
                } else if (c == '>' && dashes == 2) {
                    closed = true;
                    break;
                } else {
                    dashes = 0;
                }
            }
            if (!closed) {
                if (readMore()) continue;
                break;
            }
            pos = scan + 1;
            continue;
        }

        // A tag: its raw text runs from after '<' to the next '>'.
        const void* gtFound = std::memchr(base + open + 1, '>', size - open - 1);
        if (!gtFound) {
            if (readMore()) continue;
            if (readFailed()) return false;
        }
        const size_t rawEnd = gtFound ? static_cast<size_t>(static_cast<const char*>(gtFound) - base) : size;
        if (flags_ & kXmlStrictNoLessThanInTag) {
            const void* inner = std::memchr(base + open + 1, '<', rawEnd - open - 1);
            if (inner) {
                int offset = static_cast<int>(static_cast<const char*>(inner) - base);
                if (lastCreated_ < 0) {
                    makeError(err, nullptr, 1, "Opening tag at byte %d before root tag is closed", offset);
                } else {
                    makeError(err, nullptr, 1, "Opening tag at byte %d before previous tag (<%s>) is closed", offset,
                              tagName(lastCreated_));
                }
                return false;
            }
        }
        if (!gtFound && (flags_ & kXmlStrictNoEofInTag)) {
            if (lastCreated_ < 0) {
                makeError(err, nullptr, 1, "Reached EOF before closing root tag");
            } else {
                makeError(err, nullptr, 1, "Reached EOF before closing tag <%s>", tagName(lastCreated_));
            }
            return false;
        }
        const std::string_view raw = trimXmlSpace(std::string_view(base + open + 1, rawEnd - open - 1));
        const bool isClosing = open + 1 < size && base[open + 1] == '/';
        const bool isSelfClosing = rawEnd - 1 > open && base[rawEnd - 1] == '/';

        if (!isClosing) {
            if ((flags_ & kXmlStrictSingleRoot) && current_ == -1 && lastCreated_ >= 0) {
                makeError(err, nullptr, -1, "Multiple root tags: <%s> and then <%s> at byte %d", tagName(0),
                          terminated(raw).c_str(), static_cast<int>(open + 1));
                return false;
            }
            // Each level costs the writer a line of indent per descendant: a
            // document nested without bound would write back without bound.
            if (depth_ >= kXmlMaxDepth) {
                makeError(err, nullptr, -1, "Elements nested deeper than %d levels at byte %d", kXmlMaxDepth,
                          static_cast<int>(open));
                return false;
            }
            ErrorChain headerError;
            if (!parseTagHeader(raw, headerError)) {
                if (current_ == -1) {
                    err = std::move(headerError);
                } else {
                    wrapError(err, headerError, nullptr, getErrorCode(headerError), "Tag parent: %s (%d)",
                              tagName(current_), current_);
                }
                return false;
            }
            ++depth_;
        }
        if (isClosing || isSelfClosing) {
            // A closing tag with no element open in this parse would climb
            // above where the text is being inserted.
            if (current_ == insertionParent_) {
                std::string_view name = trimXmlSpace(raw.substr(raw.empty() ? 0 : 1));
                makeError(err, nullptr, 1, "Closing tag (</%s>) at byte %d has no open element",
                          terminated(name).c_str(), static_cast<int>(rawEnd));
                return false;
            }
            if (isSelfClosing) {
                const PXML::TextRef empty = doc_.emptyText();
                doc_.tags_[static_cast<size_t>(lastCreated_)].text = empty;
            } else if (doc_.tags_[static_cast<size_t>(lastCreated_)].text == PXML::kNoText) {
                // The element being closed is the last one created and has no
                // children: the closing tag must name it.
                std::string_view closingName = trimXmlSpace(raw.substr(1));
                const char* lastName = tagName(lastCreated_);
                if ((flags_ & kXmlStrictMatchClosing) && std::string_view(lastName) != closingName) {
                    makeError(err, nullptr, 1, "Closing tag (</%s>) at byte %d doesn't match last opening tag (<%s>)",
                              terminated(closingName).c_str(), static_cast<int>(rawEnd), lastName);
                    return false;
                }
                const PXML::TextRef decoded = decodeToArena(trimXmlSpace(textRun));
                doc_.tags_[static_cast<size_t>(lastCreated_)].text = decoded;
            }
            current_ = doc_.tags_[static_cast<size_t>(current_)].parent;
            --depth_;
        }
        if (!gtFound) break;
        pos = rawEnd + 1;
    }
    if (readFailed()) return false;
    if ((flags_ & kXmlStrictAllClosed) && current_ != insertionParent_) {
        makeError(err, nullptr, 1, "Root tag (<%s>) never closed",
                  tagName(insertionParent_ > 0 ? insertionParent_ : 0));
        return false;
    }
    return true;
}

void PXML::reserveLists(std::string_view text) {
    // A tag is made of the text from a '<' to the next '>', when it does not
    // start with '/', '?' or '!', and each of its attributes takes two of the
    // quotes in it: counted in one pass, an upper bound on what the parser
    // makes (a comment holding tags counts them too), met by a description
    // without comments. The lists are then sized once, with no room left
    // unused; whatever a parse does not fill is given back after it.
    ListCounter counter;
    counter.add(text);
    counter.finish();
    tags_.reserve(counter.tags());
    attributes_.reserve(counter.quotes() / 2);
}

bool PXMLParser::parseInMemory(PXML& document, std::string_view text, char* handedOver, int32_t parent,
                               int32_t flags, ErrorChain& err) {
    if (parent >= document.GetTagCount() || parent < -1) {
        makeError(err, "ParseBuffer", 4, "Trying to insert XML with non-existent parent tag");
        return false;
    }
    // The text ends at its first NUL, as a C string would. An empty view may
    // carry a null pointer, which memchr must not see.
    if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size())) {
        text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
    }
    const bool wholeDocument = document.tags_.empty();
    if (wholeDocument) document.reserveLists(text);
    XmlPieceText pieces;
    if (handedOver != nullptr) pieces.adopt(handedOver, text.size());
    PXMLParser parser = handedOver != nullptr ? PXMLParser(document, pieces, parent, flags)
                                              : PXMLParser(document, text, parent, flags);
    const bool parsed = parser.run(err);
    if (wholeDocument) document.trimLists();
    return parsed;
}

bool PXML::ParseBuffer(std::string_view text, int32_t parent, int32_t flags, ErrorChain& err) {
    return PXMLParser::parseInMemory(*this, text, nullptr, parent, flags, err);
}

bool PXML::ParseBufferAndRelease(char* text, size_t size, int32_t parent, int32_t flags, ErrorChain& err) {
    return PXMLParser::parseInMemory(*this, std::string_view(text, size), text, parent, flags, err);
}

bool PXMLParser::parseInPieces(PXML& document, PStream& stream, XmlPieceText& pieces, int64_t start, int64_t size,
                               int32_t parent, int32_t flags, ErrorChain& err) {
    // First pass: the whole stream is read, as a parse of the text in memory
    // would read it, so a stream that cannot be read fails before anything
    // is added; the lists are counted on the way, up to the first NUL (where
    // the text ends). One piece of the room serves as the buffer.
    ListCounter counter;
    char* const buffer = pieces.base();
    const size_t bufferSize = std::min(kTextPiece, pieces.length());
    int64_t textLength = -1;
    int64_t count = 0;
    ErrorChain readError;
    while (count < size) {
        int32_t got = 0;
        const size_t ask = std::min(bufferSize, static_cast<size_t>(size - count));
        if (!stream.Read(buffer, static_cast<int32_t>(ask), got, readError)) {
            reportReadError(err, readError);
            return false;
        }
        if (got <= 0) break;
        if (textLength < 0) {
            std::string_view piece(buffer, static_cast<size_t>(got));
            if (const void* nul = std::memchr(buffer, '\0', piece.size())) {
                piece = piece.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - buffer));
                textLength = count + static_cast<int64_t>(piece.size());
            }
            counter.add(piece);
        }
        count += got;
    }
    if (count != size) {
        reportShortRead(err, count, size);
        return false;
    }
    counter.finish();
    if (textLength < 0) textLength = size;

    // Second pass: the parse, reading the text again as it goes.
    if (!stream.Seek(start, readError)) {
        reportReadError(err, readError);
        return false;
    }
    pieces.start(stream, static_cast<size_t>(textLength));
    const size_t tagsBefore = document.tags_.size();
    const size_t attributesBefore = document.attributes_.size();
    const bool wholeDocument = tagsBefore == 0;
    if (wholeDocument) {
        document.tags_.reserve(counter.tags());
        document.attributes_.reserve(counter.quotes() / 2);
    }
    PXMLParser parser(document, pieces, parent, flags);
    const bool parsed = parser.run(err);
    if (pieces.failed()) {
        // The stream changed or failed since the first pass: what was added
        // goes (its texts stay unused in the arena), as if nothing was read.
        document.dropTagsFrom(tagsBefore, attributesBefore);
        if (wholeDocument) {
            document.tags_.shrink_to_fit();
            document.attributes_.shrink_to_fit();
        }
        if (pieces.shortRead()) {
            reportShortRead(err, static_cast<int64_t>(pieces.readCount()), size);
        } else {
            reportReadError(err, pieces.readError());
        }
        return false;
    }
    if (wholeDocument) document.trimLists();
    return parsed;
}

bool PXML::ParseAndInsertStreamStrict(PStream& stream, int32_t parent, int32_t flags, ErrorChain& err) {
    static const char* const context = "ParseAndInsertStreamStrict";
    if (parent >= GetTagCount() || parent < -1) {
        makeError(err, context, 4, "Trying to insert XML with non-existent parent tag");
        return false;
    }
    if (!stream.IsOpen()) {
        ErrorChain openError;
        if (!stream.Open(openError)) {
            wrapError(err, openError, context, -1, "The provided stream could not be opened");
            return false;
        }
    }
    auto closeStream = [&stream] {
        ErrorChain ignored;
        (void)stream.Close(ignored);
    };
    std::string text;
    ErrorChain readError;
    const int64_t size = stream.GetSize();
    if (size < 0) {
        // A stream without a known size (a pipe) is read to its end.
        if (!readTextStream(stream, text, readError)) {
            closeStream();
            reportReadError(err, readError);
            return false;
        }
    } else {
        if (size > INT32_MAX - 2) {
            closeStream();
            makeError(err, context, -1, "The input of %lld bytes is too large to parse", static_cast<long long>(size));
            return false;
        }
        // A large text (a tree's description of many files) is parsed as it
        // is read, so that it is never held whole beside what the parse
        // fills. Should the room for it not be had, it is read whole.
        if (static_cast<uint64_t>(size) > kTextPiece) {
            const int64_t start = stream.Tell();
            XmlPieceText pieces;
            if (start >= 0 && pieces.map(static_cast<size_t>(size))) {
                const bool parsed = PXMLParser::parseInPieces(*this, stream, pieces, start, size, parent, flags, err);
                closeStream();
                return parsed;
            }
        }
        text.resize(static_cast<size_t>(size));
        int32_t count = 0;
        bool ok = true;
        while (count < size) {
            int32_t got = 0;
            if (!stream.Read(text.data() + count, static_cast<int32_t>(size) - count, got, readError)) {
                ok = false;
                break;
            }
            if (got <= 0) break;
            count += got;
        }
        if (!ok) {
            closeStream();
            reportReadError(err, readError);
            return false;
        }
        if (count != size) {
            closeStream();
            reportShortRead(err, count, size);
            return false;
        }
    }
    bool parsed = ParseBuffer(text, parent, flags, err);
    closeStream();
    return parsed;
}

bool PXML::ParseStreamStrict(PStream& stream, int32_t flags, ErrorChain& err) {
    return ParseAndInsertStreamStrict(stream, -1, flags, err);
}

bool PXML::ParseFileStrict(const char* path, int32_t flags, ErrorChain& err) {
    static const char* const context = "ParseFileStrict";
    if (!path || !*path) {
        makeError(err, context, -1, "Empty file name");
        return false;
    }
    PFileStream file;
    ErrorChain inner;
    if (!file.OpenEx(path, kStreamAccessRead, 1, 0, inner)) {
        wrapError(err, inner, context, -1, "Could not open file %s for parsing.", path);
        return false;
    }
    if (!ParseStreamStrict(file, flags, inner)) {
        int32_t code = getErrorCode(inner);
        wrapError(err, inner, context, code, "Failed parsing XML file: %s", path);
        return false;
    }
    return true;
}
