// Walks a list that hands its items out as values, by index: lists that keep
// their items packed and build each one on request (a tag's attributes, a
// blob's records, the installer's files). `List` answers `(*list)[index]`.
#pragma once

#include <cstddef>
#include <iterator>

template <typename List, typename Value, typename Index = size_t>
class ValueIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    ValueIterator(const List* list, Index index) : list_(list), index_(index) {}
    Value operator*() const { return (*list_)[index_]; }
    ValueIterator& operator++() {
        ++index_;
        return *this;
    }
    bool operator==(const ValueIterator& other) const { return index_ == other.index_; }

private:
    const List* list_;
    Index index_;
};
