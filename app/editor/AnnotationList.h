#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "app/editor/Annotation.h"

// An immutable, ordered list of annotations that copies in constant time and
// shares its storage with the lists it was made from.
//
// The editor's history keeps one whole state per step, so a list must be cheap
// to keep many versions of: annotations are held once (immutable, shared) and
// the list is a short row of shared chunks of at most chunkCapacity entries.
// Appending or removing copies the row and one chunk, about a kilobyte for a
// thousand annotations, and every other chunk stays shared with the old list.
class AnnotationList {
public:
    using Item = std::shared_ptr<const Annotation>;
    static constexpr std::size_t chunkCapacity = 32;

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Annotation;
        using difference_type = std::ptrdiff_t;
        using pointer = const Annotation*;
        using reference = const Annotation&;

        const_iterator() = default;
        reference operator*() const { return *item(); }
        pointer operator->() const { return item().get(); }
        const Item& item() const { return (*(*chunks_)[chunk_])[offset_]; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--();
        const_iterator operator--(int) {
            const_iterator before = *this;
            --*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.chunk_ == b.chunk_ && a.offset_ == b.offset_;
        }

    private:
        friend class AnnotationList;
        using Chunks = std::vector<std::shared_ptr<const std::vector<Item>>>;
        const_iterator(const Chunks* chunks, std::size_t chunk, std::size_t offset)
            : chunks_(chunks), chunk_(chunk), offset_(offset) {}
        const Chunks* chunks_ = nullptr;
        std::size_t chunk_ = 0;
        std::size_t offset_ = 0;
    };

    AnnotationList() = default;
    AnnotationList(std::initializer_list<Annotation> annotations);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    const_iterator begin() const;
    const_iterator end() const;

    // The annotation at index (walks the chunks: linear in size / chunkCapacity).
    const Annotation& operator[](std::size_t index) const;

    // A new list with the annotation at the end; this list is unchanged.
    AnnotationList appending(Annotation annotation) const;
    AnnotationList appending(Item item) const;
    // A new list without the entry at index (which must be below size()).
    AnnotationList removing(std::size_t index) const;

    // The index of the last entry for which predicate holds, walking from the
    // end; none if there is no such entry.
    template <class Predicate>
    std::optional<std::size_t> lastIndexWhere(Predicate predicate) const {
        if (!chunks_) return std::nullopt;
        std::size_t end = size_;
        for (auto chunk = chunks_->rbegin(); chunk != chunks_->rend(); ++chunk) {
            const std::size_t first = end - (*chunk)->size();
            for (std::size_t offset = (*chunk)->size(); offset-- > 0;)
                if (predicate(*(**chunk)[offset])) return first + offset;
            end = first;
        }
        return std::nullopt;
    }

    // Whether both lists are the same version (one was copied from the other
    // with no change since): a quick identity for caches.
    bool isSameVersion(const AnnotationList& other) const noexcept {
        return chunks_ == other.chunks_ && size_ == other.size_;
    }

    // Element by element; entries that are the same shared annotation are
    // equal without comparing their points.
    friend bool operator==(const AnnotationList& a, const AnnotationList& b);

private:
    using Chunk = std::vector<Item>;
    using Chunks = std::vector<std::shared_ptr<const Chunk>>;

    std::shared_ptr<const Chunks> chunks_;
    std::size_t size_ = 0;
};
