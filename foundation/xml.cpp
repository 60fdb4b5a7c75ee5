// PXML: the tag table, its storage and the queries.
#include "foundation/xml.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <unordered_map>

#include "foundation/xml_internal.h"

// All names, texts and attribute strings of a document live in one arena of
// large blocks, so the table can grow without copying them and a parse costs
// no allocation per tag. A block takes whole pages of the reference space; a
// text never spans two blocks.
struct PXML::Arena {
    // Names repeat on every tag (a description of many files has a few dozen
    // distinct ones), so each is stored once. The table stops growing at
    // kMaxNames: a document of ever new names costs a copy each, not a table
    // entry besides.
    static constexpr size_t kMaxNames = 4096;
    // Attribute values repeat too (the destination folder of files listed
    // together), though not across the whole document: a small table of the
    // values kept last, by hash, finds most repeats at a fixed cost. Long
    // values are not looked for. A value found there is kept in `repeated`
    // for the rest of the document: the values met once each (a file's
    // alias) push others out of the small table, so a folder whose files are
    // listed in turns with those of a few hundred others would be stored
    // again about every other time. That table stops growing at
    // kMaxRepeatedValues.
    static constexpr size_t kMaxSharedValue = 256;
    static constexpr size_t kRecentValues = 1024;
    static constexpr size_t kMaxRepeatedValues = 4096;
    // Blocks of four pages; a text over a page gets a block of its own.
    static constexpr size_t kBlockPages = 4;

    struct RecentValue {
        TextRef text = kNoText;
        uint32_t length = 0;
    };

    std::vector<std::unique_ptr<char[]>> blocks;
    char* current = nullptr;
    TextRef currentRef = 0;
    size_t left = 0;
    TextRef empty = kNoText;
    std::unordered_map<std::string_view, TextRef> names;
    std::unique_ptr<RecentValue[]> recent;
    std::unordered_map<std::string_view, TextRef> repeated;
};

// The children of each parent by name, in document order. The names point
// into the arena, which never moves them.
struct PXML::ChildIndex {
    struct Key {
        int32_t parent;
        std::string_view name;
        bool operator==(const Key& other) const { return parent == other.parent && name == other.name; }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<std::string_view>()(key.name) * 31 + static_cast<size_t>(key.parent + 1);
        }
    };
    std::unordered_map<Key, std::vector<int32_t>, KeyHash> children;

    void add(int32_t parent, const char* name, int32_t index) {
        children[Key{parent, std::string_view(name)}].push_back(index);
    }
};

PXML::PXML() : arena_(std::make_unique<Arena>()) {}
PXML::~PXML() = default;
PXML::PXML(PXML&&) noexcept = default;
PXML& PXML::operator=(PXML&&) noexcept = default;

int32_t PXML::OnVisit(int32_t, int32_t, int32_t, std::vector<int32_t>*) { return 0; }

PXML::TextRef PXML::allocateText(size_t size, char*& out) {
    if (!arena_) arena_ = std::make_unique<Arena>();
    Arena& arena = *arena_;
    if (size > arena.left) {
        const bool own = size > kPageSize;
        const size_t pages = own ? (size + kPageSize - 1) / kPageSize : Arena::kBlockPages;
        // The last page stays unused: its last address is kNoText.
        if (pages > (kNoText >> kPageBits) - pages_.size()) throw std::bad_alloc();
        const size_t bytes = own ? size : pages * kPageSize;
        arena.blocks.emplace_back(new char[bytes]);
        char* block = arena.blocks.back().get();
        const TextRef first = static_cast<TextRef>(pages_.size() << kPageBits);
        pages_.reserve(std::max(pages_.size() + pages, pages_.size() * 2));
        for (size_t i = 0; i < pages; ++i) pages_.push_back(block + i * kPageSize);
        if (own) {
            out = block;
            return first;
        }
        arena.current = block;
        arena.currentRef = first;
        arena.left = bytes;
    }
    out = arena.current;
    const TextRef ref = arena.currentRef;
    arena.current += size;
    arena.currentRef += static_cast<TextRef>(size);
    arena.left -= size;
    return ref;
}

PXML::TextRef PXML::storeText(std::string_view text) {
    char* copy = nullptr;
    const TextRef ref = allocateText(text.size() + 1, copy);
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return ref;
}

PXML::TextRef PXML::emptyText() {
    if (!arena_) arena_ = std::make_unique<Arena>();
    if (arena_->empty == kNoText) arena_->empty = storeText("");
    return arena_->empty;
}

PXML::TextRef PXML::storeName(std::string_view name) {
    if (!arena_) arena_ = std::make_unique<Arena>();
    if (const auto found = arena_->names.find(name); found != arena_->names.end()) return found->second;
    const TextRef copy = storeText(name);
    if (arena_->names.size() < Arena::kMaxNames) arena_->names.emplace(std::string_view(textAt(copy), name.size()), copy);
    return copy;
}

PXML::TextRef PXML::storeValue(std::string_view value) {
    if (value.size() > Arena::kMaxSharedValue) return storeText(value);
    if (!arena_) arena_ = std::make_unique<Arena>();
    if (!arena_->recent) arena_->recent = std::make_unique<Arena::RecentValue[]>(Arena::kRecentValues);
    Arena& arena = *arena_;
    if (!arena.repeated.empty()) {
        if (const auto found = arena.repeated.find(value); found != arena.repeated.end()) return found->second;
    }
    Arena::RecentValue& slot = arena.recent[std::hash<std::string_view>()(value) % Arena::kRecentValues];
    if (slot.text != kNoText && std::string_view(textAt(slot.text), slot.length) == value) {
        if (arena.repeated.size() < Arena::kMaxRepeatedValues)
            arena.repeated.emplace(std::string_view(textAt(slot.text), slot.length), slot.text);
        return slot.text;
    }
    const TextRef copy = storeText(value);
    slot = {copy, static_cast<uint32_t>(value.size())};
    return copy;
}

int32_t PXML::appendTag(std::string_view name, int32_t parent) {
    StoredTag tag;
    tag.name = storeName(name);
    tag.parent = parent;
    tag.attributeFirst = static_cast<int32_t>(attributes_.size());
    const int32_t index = static_cast<int32_t>(tags_.size());
    tags_.push_back(tag);
    // A new tag has the highest position yet: appending keeps its list sorted.
    if (childIndex_) childIndex_->add(parent, textAt(tag.name), index);
    return index;
}

void PXML::trimLists() {
    // Only when a quarter or more is unused: the copy is paid once, after a
    // parse of a whole document, not on every insertion.
    if (tags_.capacity() - tags_.size() > tags_.size() / 4) tags_.shrink_to_fit();
    if (attributes_.capacity() - attributes_.size() > attributes_.size() / 4) attributes_.shrink_to_fit();
}

void PXML::dropTagsFrom(size_t tagCount, size_t attributeCount) {
    tags_.resize(std::min(tagCount, tags_.size()));
    attributes_.resize(std::min(attributeCount, attributes_.size()));
    if (attributeCapacity_.size() > tags_.size()) attributeCapacity_.resize(tags_.size());
    // The index names the dropped tags; it is built again at the next query.
    childIndex_.reset();
}

bool PXML::nameIs(int32_t index, std::string_view name) const {
    // The stored name ends at its NUL: equal when the first name.size()
    // characters match and the stored name ends right there.
    const char* stored = textAt(tags_[static_cast<size_t>(index)].name);
    for (size_t i = 0; i < name.size(); ++i) {
        if (stored[i] != name[i] || stored[i] == '\0') return false;
    }
    return stored[name.size()] == '\0';
}

// ---------------------------------------------------------------------------
// Reading the table

std::optional<PXMLTag> PXML::GetTag(int32_t index) const {
    if (index < 0 || index >= GetTagCount()) return std::nullopt;
    const StoredTag& stored = tags_[static_cast<size_t>(index)];
    PXMLTag tag;
    tag.name = textAt(stored.name);
    tag.text = textAt(stored.text);
    tag.parent = stored.parent;
    tag.textLength = tag.text ? static_cast<int32_t>(std::strlen(tag.text)) : 0;
    tag.attributeCount = stored.attributeCount;
    return tag;
}

const char* PXML::GetName(int32_t index) const {
    if (index < 0 || index >= GetTagCount()) return nullptr;
    return textAt(tags_[static_cast<size_t>(index)].name);
}

const char* PXML::GetText(int32_t index) const {
    if (index < 0 || index >= GetTagCount()) return nullptr;
    return textAt(tags_[static_cast<size_t>(index)].text);
}

int32_t PXML::GetParent(int32_t index) const {
    if (index < 0 || index >= GetTagCount()) return -1;
    return tags_[static_cast<size_t>(index)].parent;
}

PXMLAttributeList PXML::GetAttributes(int32_t index) const {
    if (index < 0 || index >= GetTagCount()) return {};
    const StoredTag& tag = tags_[static_cast<size_t>(index)];
    if (tag.attributeCount == 0) return {};
    return PXMLAttributeList(this, static_cast<size_t>(tag.attributeFirst), static_cast<size_t>(tag.attributeCount));
}

PXMLTextRef PXML::GetTextRef(int32_t index) const {
    if (index < 0 || index >= GetTagCount()) return kNoText;
    return tags_[static_cast<size_t>(index)].text;
}

PXMLTextRef PXML::GetAttributeRef(int32_t index, std::string_view name) const {
    if (index < 0 || index >= GetTagCount()) return kNoText;
    const StoredTag& tag = tags_[static_cast<size_t>(index)];
    // The last match, as GetAttribute.
    for (int32_t i = tag.attributeCount; i-- > 0;) {
        const StoredAttribute& attribute = attributes_[static_cast<size_t>(tag.attributeFirst + i)];
        if (xmlEqualsIgnoringCase(textAt(attribute.name), name)) return attribute.value;
    }
    return kNoText;
}

PXMLTextReader PXML::GetTextReader() const {
    PXMLTextReader reader;
    reader.owner_ = arena_;
    reader.pages_.assign(pages_.begin(), pages_.end());
    return reader;
}

// ---------------------------------------------------------------------------
// Queries

const char* PXML::GetAttribute(int32_t index, std::string_view name) const {
    return textAt(GetAttributeRef(index, name));
}

int32_t PXML::FindNextTag(std::string_view name, int32_t after) const {
    const int32_t count = GetTagCount();
    for (int32_t i = after < 0 ? 0 : after + 1; i < count; ++i) {
        if (nameIs(i, name)) return i;
    }
    return -1;
}

int32_t PXML::firstChildNamed(int32_t parent, std::string_view name, int32_t after) const {
    if (!childIndex_) {
        childIndex_ = std::make_unique<ChildIndex>();
        for (size_t i = 0; i < tags_.size(); ++i) {
            childIndex_->add(tags_[i].parent, textAt(tags_[i].name), static_cast<int32_t>(i));
        }
    }
    const auto found = childIndex_->children.find(ChildIndex::Key{parent, name});
    if (found == childIndex_->children.end()) return -1;
    const std::vector<int32_t>& positions = found->second;
    // A child always stands after its parent.
    const int32_t floor = std::max(after, parent);
    const auto next = std::upper_bound(positions.begin(), positions.end(), floor);
    return next == positions.end() ? -1 : *next;
}

int32_t PXML::FindNextChild(int32_t parent, std::string_view name, int32_t after) const {
    if (parent < -1 || parent >= GetTagCount()) return -1;
    return firstChildNamed(parent, name, after < 0 ? -1 : after);
}

int32_t PXML::FindPath(std::string_view path, int32_t from, std::vector<int32_t>* list) const {
    const int32_t count = GetTagCount();
    if (from >= count) return -1;
    int32_t parent = from < 0 ? -1 : tags_[static_cast<size_t>(from)].parent;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    int32_t result = -1;
    for (;;) {
        size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        // Through the child index: a continuation over many siblings costs
        // a lookup per component, not a scan of the rest of the table.
        result = firstChildNamed(parent, component, std::max(from, parent));
        if (result >= 0) {
            parent = result;
            if (list) list->push_back(result);
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return result;
}

int32_t PXML::FindChildPath(int32_t parent, std::string_view path) const {
    if (parent >= GetTagCount()) return -1;
    if (parent < -1) parent = -1;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    int32_t current = parent;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        if (component.empty()) break;
        current = FindNextChild(current, component, -1);
        if (current < 0) return -1;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return current == parent ? -1 : current;
}

int32_t PXML::GetChildren(int32_t parent, std::vector<int32_t>& list) const {
    const int32_t count = GetTagCount();
    for (int32_t i = parent < 0 ? 0 : parent + 1; i < count; ++i) {
        if (tags_[static_cast<size_t>(i)].parent == parent) list.push_back(i);
    }
    return 0;
}

int32_t PXML::VisitSubtree(int32_t tag, int32_t userData, std::vector<int32_t>* list) {
    const int32_t count = GetTagCount();
    if (tag < 0 || tag >= count) return 0;
    // Children lists of the subtree in one pass (a child always stands after
    // its parent), then an explicit stack: deep documents cannot overflow it.
    const size_t span = static_cast<size_t>(count - tag);
    std::vector<int32_t> firstChild(span, -1), nextSibling(span, -1), lastChild(span, -1);
    std::vector<char> inSubtree(span, 0);
    inSubtree[0] = 1;
    for (int32_t i = tag + 1; i < count; ++i) {
        int32_t parent = tags_[static_cast<size_t>(i)].parent;
        if (parent < tag || !inSubtree[static_cast<size_t>(parent - tag)]) continue;
        size_t p = static_cast<size_t>(parent - tag);
        inSubtree[static_cast<size_t>(i - tag)] = 1;
        if (lastChild[p] < 0) {
            firstChild[p] = i;
        } else {
            nextSibling[static_cast<size_t>(lastChild[p] - tag)] = i;
        }
        lastChild[p] = i;
    }
    std::vector<int32_t> stack{tag};
    while (!stack.empty()) {
        int32_t visited = stack.back();
        stack.pop_back();
        if (list) list->push_back(visited);
        int32_t result = OnVisit(tag, visited, userData, list);
        if (result != 0) return result;
        // Push the children in reverse so the first is visited next.
        size_t mark = stack.size();
        for (int32_t c = firstChild[static_cast<size_t>(visited - tag)]; c >= 0;
             c = nextSibling[static_cast<size_t>(c - tag)]) {
            stack.push_back(c);
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Building

int32_t PXML::InsertPath(int32_t parent, std::string_view path, const char* text, int32_t flags, ErrorChain* err) {
    if (parent >= GetTagCount()) return -1;
    if (parent < -1) parent = -1;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Every component that would be created must be writable as a tag name;
    // checked before anything is created, so a refused path adds nothing.
    for (std::string_view rest = path; !rest.empty();) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component.empty()) break;
        if (!IsValidName(component)) {
            if (err) {
                makeError(*err, "InsertPath", -1, "Invalid tag name \"%.*s\"", static_cast<int>(component.size()),
                          component.data());
            }
            return -1;
        }
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    int32_t current = parent;
    int32_t result = -1;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        if (component.empty()) break;
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        const bool last = path.empty() || path.front() == '/';
        int32_t found = FindNextChild(current, component, -1);
        if (found >= 0 && !last) {
            current = found;
            continue;
        }
        if (found >= 0 && flags != 1) {
            const TextRef stored = text ? storeText(text) : kNoText;
            tags_[static_cast<size_t>(found)].text = stored;
            return found;
        }
        int32_t created = appendTag(component, current);
        if (!last) {
            const TextRef empty = emptyText();
            tags_[static_cast<size_t>(created)].text = empty;
            current = created;
            continue;
        }
        const TextRef stored = text ? storeText(text) : kNoText;
        tags_[static_cast<size_t>(created)].text = stored;
        result = created;
        break;
    }
    return result;
}

int32_t PXML::SetAttribute(int32_t index, std::string_view name, const char* value, ErrorChain* err) {
    if (index < 0 || index >= GetTagCount()) return -1;
    if (!IsValidName(name)) {
        if (err) {
            makeError(*err, "SetAttribute", -1, "Invalid attribute name \"%.*s\"", static_cast<int>(name.size()),
                      name.data());
        }
        return -1;
    }
    const TextRef stored = value ? storeText(value) : kNoText;
    StoredTag& tag = tags_[static_cast<size_t>(index)];
    for (int32_t i = tag.attributeCount; i-- > 0;) {
        StoredAttribute& attribute = attributes_[static_cast<size_t>(tag.attributeFirst + i)];
        if (xmlEqualsIgnoringCase(textAt(attribute.name), name)) {
            attribute.value = stored;
            return 0;
        }
    }
    // A tag's attributes are one run of the list with room reserved behind
    // it. A run that is full and not at the end of the list moves there with
    // room for as many again, so a tag is moved only a logarithmic number of
    // times and the abandoned runs add up to no more than the live ones.
    if (attributeCapacity_.size() <= static_cast<size_t>(index)) attributeCapacity_.resize(tags_.size(), -1);
    int32_t& capacity = attributeCapacity_[static_cast<size_t>(index)];
    if (capacity < tag.attributeCount) capacity = tag.attributeCount;
    const size_t end = static_cast<size_t>(tag.attributeFirst + tag.attributeCount);
    const StoredAttribute added{storeName(name), stored};
    if (tag.attributeCount < capacity) {
        attributes_[end] = added;  // a reserved slot
    } else if (tag.attributeCount == 0 || end == attributes_.size()) {
        if (tag.attributeCount == 0) tag.attributeFirst = static_cast<int32_t>(attributes_.size());
        attributes_.push_back(added);
        ++capacity;
    } else {
        const int32_t first = static_cast<int32_t>(attributes_.size());
        const int32_t grown = std::max(4, tag.attributeCount * 2);
        attributes_.resize(attributes_.size() + static_cast<size_t>(grown));
        std::copy_n(attributes_.begin() + tag.attributeFirst, tag.attributeCount, attributes_.begin() + first);
        tag.attributeFirst = first;
        attributes_[static_cast<size_t>(first + tag.attributeCount)] = added;
        capacity = grown;
    }
    ++tag.attributeCount;
    return 0;
}

void PXML::ReleaseQueryIndex() const { childIndex_.reset(); }

void PXML::RemoveLeaves(const std::vector<bool>& marked) {
    const size_t count = tags_.size();
    // Removed: marked and no tag's parent. A bit per tag, and the number of
    // removed tags before each 64 of them, give a kept tag's new position
    // without a table of positions as large as the document.
    std::vector<uint64_t> removed((count + 63) / 64, 0);
    for (size_t i = 0; i < count && i < marked.size(); ++i)
        if (marked[i]) removed[i / 64] |= uint64_t{1} << (i % 64);
    for (const StoredTag& tag : tags_)
        if (tag.parent >= 0) removed[static_cast<size_t>(tag.parent) / 64] &= ~(uint64_t{1} << (tag.parent % 64));
    std::vector<int32_t> removedBefore(removed.size() + 1, 0);
    for (size_t word = 0; word < removed.size(); ++word)
        removedBefore[word + 1] = removedBefore[word] + std::popcount(removed[word]);
    if (removedBefore.back() == 0) return;
    auto isRemoved = [&](size_t i) { return (removed[i / 64] >> (i % 64) & 1) != 0; };
    auto newPosition = [&](int32_t old) {
        const size_t at = static_cast<size_t>(old);
        const uint64_t below = removed[at / 64] & ((uint64_t{1} << (at % 64)) - 1);
        return old - removedBefore[at / 64] - std::popcount(below);
    };
    size_t keptAttributes = 0;
    for (size_t i = 0; i < count; ++i)
        if (!isRemoved(i)) keptAttributes += static_cast<size_t>(tags_[i].attributeCount);

    // The kept attributes, each tag's run in tag order with no room behind
    // it, in a list of their own size.
    std::vector<StoredAttribute> attributes;
    attributes.reserve(keptAttributes);
    for (size_t i = 0; i < count; ++i) {
        if (isRemoved(i)) continue;
        const StoredTag& tag = tags_[i];
        attributes.insert(attributes.end(), attributes_.begin() + tag.attributeFirst,
                          attributes_.begin() + tag.attributeFirst + tag.attributeCount);
    }
    std::vector<StoredTag> tags;
    tags.reserve(count - static_cast<size_t>(removedBefore.back()));
    int32_t attributeFirst = 0;
    for (size_t i = 0; i < count; ++i) {
        if (isRemoved(i)) continue;
        StoredTag tag = tags_[i];
        if (tag.parent >= 0) tag.parent = newPosition(tag.parent);
        tag.attributeFirst = attributeFirst;
        attributeFirst += tag.attributeCount;
        tags.push_back(tag);
    }
    tags_.swap(tags);
    attributes_.swap(attributes);
    std::vector<int32_t>().swap(attributeCapacity_);  // every run is exactly its count
    childIndex_.reset();
}

// ---------------------------------------------------------------------------
// Entities and names

void decodeXmlEntities(std::string_view text, std::string& out) {
    const size_t start = out.size();
    out.resize(start + text.size());
    size_t length = xmlDecodeEntities(text, out.data() + start);
    out.resize(start + length);
}

void encodeXmlEntities(std::string_view text, std::string& out) {
    size_t done = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '\'': entity = "&apos;"; break;
            case '"': entity = "&quot;"; break;
            case '>': entity = "&gt;"; break;
            default: continue;
        }
        out.append(text.data() + done, i - done);
        out.append(entity);
        done = i + 1;
    }
    out.append(text.data() + done, text.size() - done);
}

size_t xmlDecodeEntities(std::string_view text, char* out) {
    static constexpr struct {
        std::string_view entity;
        char character;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&gt;", '>'}};
    size_t written = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const void* found = std::memchr(text.data() + pos, '&', text.size() - pos);
        size_t amp = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : text.size();
        if (amp > pos) {
            std::memmove(out + written, text.data() + pos, amp - pos);
            written += amp - pos;
        }
        if (amp == text.size()) break;
        std::string_view rest = text.substr(amp);
        char decoded = '&';
        size_t consumed = 1;
        for (const auto& candidate : kEntities) {
            if (rest.starts_with(candidate.entity)) {
                decoded = candidate.character;
                consumed = candidate.entity.size();
                break;
            }
        }
        out[written++] = decoded;
        pos = amp + consumed;
    }
    return written;
}

bool xmlEqualsIgnoringCase(const char* a, std::string_view b) {
    size_t i = 0;
    for (; i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x == 0) return false;
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return a[i] == '\0';
}
