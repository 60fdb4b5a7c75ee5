// The strict XML parser: fills a PXML document from text.
//
// It accepts the small XML dialect of the installer's own files: elements,
// attributes in single or double quotes, the five predefined entities,
// comments and processing instructions. Each strictness flag turns one kind
// of sloppiness into an error; the installer sets them all.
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

// Parser state for one call of ParseBuffer.
class PXMLParser {
public:
    PXMLParser(PXML& document, std::string_view text, int32_t parent, int32_t flags)
        : doc_(document), text_(text), insertionParent_(parent), current_(parent), flags_(flags) {
        for (int32_t tag = parent; tag >= 0; tag = doc_.tags_[static_cast<size_t>(tag)].parent) ++depth_;
    }

    bool run(ErrorChain& err);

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
    const size_t size = text_.size();
    size_t pos = 0;
    while (pos < size) {
        // Step 1: the next '<'; what lies before it is the current text run.
        const void* found = std::memchr(base + pos, '<', size - pos);
        if (!found) break;
        const size_t open = static_cast<size_t>(static_cast<const char*>(found) - base);
        const std::string_view textRun(base + pos, open - pos);

        // Processing instruction: skipped up to its '?' (or the character
        // before a '>').
        if (open + 1 < size && base[open + 1] == '?') {
            size_t scan = open + 2;
            while (scan < size && base[scan] != '?' && !(scan + 1 < size && base[scan + 1] == '>')) ++scan;
            if (scan >= size) break;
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
            if (!closed) break;
            pos = scan + 1;
            continue;
        }

        // A tag: its raw text runs from after '<' to the next '>'.
        const void* gtFound = std::memchr(base + open + 1, '>', size - open - 1);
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
    size_t tagCount = 0, quoteCount = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        const void* open = std::memchr(at, '<', static_cast<size_t>(end - at));
        if (open == nullptr) break;
        at = static_cast<const char*>(open) + 1;
        const bool isTag = at != end && *at != '/' && *at != '?' && *at != '!';
        size_t quotes = 0;
        for (; at != end && *at != '>'; ++at) quotes += *at == '"' || *at == '\'';
        if (isTag) {
            ++tagCount;
            quoteCount += quotes;
        }
    }
    tags_.reserve(tagCount);
    attributes_.reserve(quoteCount / 2);
}

bool PXML::ParseBuffer(std::string_view text, int32_t parent, int32_t flags, ErrorChain& err) {
    if (parent >= GetTagCount() || parent < -1) {
        makeError(err, "ParseBuffer", 4, "Trying to insert XML with non-existent parent tag");
        return false;
    }
    // The text ends at its first NUL, as a C string would. An empty view may
    // carry a null pointer, which memchr must not see.
    if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size())) {
        text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
    }
    const bool wholeDocument = tags_.empty();
    if (wholeDocument) reserveLists(text);
    PXMLParser parser(*this, text, parent, flags);
    const bool parsed = parser.run(err);
    if (wholeDocument) trimLists();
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
            RefString reason;
            errorToString(reason, readError);
            closeStream();
            makeError(err, context, -1, "Error occurred while reading the input stream: %s", reason.c_str());
            return false;
        }
    } else {
        if (size > INT32_MAX - 2) {
            closeStream();
            makeError(err, context, -1, "The input of %lld bytes is too large to parse", static_cast<long long>(size));
            return false;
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
            RefString reason;
            errorToString(reason, readError);
            closeStream();
            makeError(err, context, -1, "Error occurred while reading the input stream: %s", reason.c_str());
            return false;
        }
        if (count != size) {
            closeStream();
            makeError(err, context, 3, "Read data does not match file size (read: %d, file size: %d)", count,
                      static_cast<int32_t>(size));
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
