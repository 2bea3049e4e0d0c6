/*
 * A persistent chunked list. Each change copies the row of chunk pointers and at most one chunk,
 * and never writes a chunk that another list may hold. Iterators walk (chunk, offset) pairs, and
 * equality short-cuts on shared storage.
 */
#include "app/editor/AnnotationList.h"

#include <cassert>

AnnotationList::const_iterator& AnnotationList::const_iterator::operator++() {
    // Past a chunk's last entry the iterator moves to offset 0 of the next chunk, so after the
    // last chunk it equals end().
    if (++offset_ == (*chunks_)[chunk_]->size()) {
        ++chunk_;
        offset_ = 0;
    }
    return *this;
}

AnnotationList::const_iterator& AnnotationList::const_iterator::operator--() {
    // At offset 0 it steps into the previous chunk and sets offset to that chunk's size, ready for
    // the decrement below.
    if (offset_ == 0) {
        --chunk_;
        offset_ = (*chunks_)[chunk_]->size();
    }
    --offset_;
    return *this;
}

AnnotationList::AnnotationList(std::initializer_list<Annotation> annotations) {
    // Repeated appends fill chunks to chunkCapacity in order: 40 annotations give chunks of 32 and
    // 8.
    for (const Annotation& annotation : annotations) *this = appending(annotation);
}

// Chunks are never empty, so (chunk index, offset) is unique for every position
// and end() is (number of chunks, 0).
AnnotationList::const_iterator AnnotationList::begin() const {
    // A list without chunks gives two default iterators, which compare equal.
    return chunks_ ? const_iterator(chunks_.get(), 0, 0) : const_iterator();
}

AnnotationList::const_iterator AnnotationList::end() const {
    return chunks_ ? const_iterator(chunks_.get(), chunks_->size(), 0) : const_iterator();
}

const Annotation& AnnotationList::operator[](std::size_t index) const {
    assert(index < size_);
    // Index 35 with chunks of 32 and 8: 35 − 32 = 3, the second chunk's fourth entry.
    for (const auto& chunk : *chunks_) {
        if (index < chunk->size()) return *(*chunk)[index];
        index -= chunk->size();
    }
    return *chunks_->back()->back(); // not reached for a valid index
}

AnnotationList AnnotationList::appending(Annotation annotation) const {
    return appending(std::make_shared<const Annotation>(std::move(annotation)));
}

AnnotationList AnnotationList::appending(Item item) const {
    auto chunks = std::make_shared<Chunks>();
    if (chunks_) {
        chunks->reserve(chunks_->size() + 1);
        *chunks = *chunks_;
    }
    // A full or absent last chunk gets a new one-entry chunk after it. Otherwise the last chunk is
    // copied with the item added, because older lists share it.
    if (chunks->empty() || chunks->back()->size() >= chunkCapacity) {
        auto fresh = std::make_shared<Chunk>();
        fresh->reserve(1);
        fresh->push_back(std::move(item));
        chunks->push_back(std::move(fresh));
    } else {
        auto last = std::make_shared<Chunk>();
        last->reserve(chunks->back()->size() + 1);
        *last = *chunks->back();
        last->push_back(std::move(item));
        chunks->back() = std::move(last);
    }
    AnnotationList result;
    result.chunks_ = std::move(chunks);
    result.size_ = size_ + 1;
    return result;
}

AnnotationList AnnotationList::removing(std::size_t index) const {
    assert(index < size_);
    auto chunks = std::make_shared<Chunks>(*chunks_);
    for (auto chunk = chunks->begin(); chunk != chunks->end(); ++chunk) {
        if (index >= (*chunk)->size()) {
            index -= (*chunk)->size();
            continue;
        }
        // A chunk that would become empty is dropped, which keeps every chunk non-empty for the
        // iterators.
        if ((*chunk)->size() == 1) {
            chunks->erase(chunk);
        } else {
            auto smaller = std::make_shared<Chunk>(**chunk);
            smaller->erase(smaller->begin() + static_cast<std::ptrdiff_t>(index));
            *chunk = std::move(smaller);
        }
        break;
    }
    AnnotationList result;
    // Removing the only entry leaves no row, as in a default list.
    if (!chunks->empty()) result.chunks_ = std::move(chunks);
    result.size_ = size_ - 1;
    return result;
}

bool operator==(const AnnotationList& a, const AnnotationList& b) {
    if (a.size_ != b.size_) return false;
    // The same row with the same size holds the same entries.
    if (a.chunks_ == b.chunks_) return true;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x.item() != y.item() && *x != *y) return false;
    return true;
}
