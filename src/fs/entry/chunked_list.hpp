#pragma once
// A list that grows a fixed-size chunk at a time and never moves what it
// holds, and a view that reads it, a vector or a span alike.
//
// A scan of a large disk keeps millions of found files. Kept in one vector,
// each growth allocates a larger block, moves every record into it under the
// job's exclusive lock and holds the records twice meanwhile. ChunkedList
// instead adds one chunk of 2^ChunkShift records when the last one is full:
// growth costs one allocation of a fixed size, moves nothing, and the list
// never holds more than one partly filled chunk beyond its records.
// A large slice can also be staged into chunks of its own away from the
// list (stage()) and linked in afterwards, so that whoever guards the list
// holds its lock only for the linking.
//
// Element i lives in chunk i >> ChunkShift at slot i & (chunk size - 1).
// References to elements stay valid while the list grows (only clear(),
// assignment and destruction end them); iterators and views hold the address
// of the chunk index, which a growth may move, so like a vector's they are
// valid only until the next append. Not thread-safe: the owner's lock guards
// it as it would guard a vector.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarno::fs {

// A random-access iterator over chunked storage, or over one contiguous
// block when `chunks` is null. Three words, no pointer to its container, so
// it outlives the view it came from (not the storage).
template <class T, std::size_t ChunkShift>
class ChunkedIterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_cv_t<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    ChunkedIterator() = default;
    ChunkedIterator(T* const* chunks, T* data, std::size_t index) noexcept
        : chunks_(chunks), data_(data), index_(index) {}
    // A mutable iterator reads as a const one.
    template <class U>
        requires(std::is_const_v<T> && std::is_same_v<U, std::remove_const_t<T>>)
    ChunkedIterator(const ChunkedIterator<U, ChunkShift>& other) noexcept
        : chunks_(other.chunks_), data_(other.data_), index_(other.index_) {}

    T& operator*() const noexcept { return at(index_); }
    T* operator->() const noexcept { return &at(index_); }
    T& operator[](difference_type n) const noexcept { return at(index_ + static_cast<std::size_t>(n)); }

    ChunkedIterator& operator++() noexcept { ++index_; return *this; }
    ChunkedIterator operator++(int) noexcept { auto old = *this; ++index_; return old; }
    ChunkedIterator& operator--() noexcept { --index_; return *this; }
    ChunkedIterator operator--(int) noexcept { auto old = *this; --index_; return old; }
    ChunkedIterator& operator+=(difference_type n) noexcept { index_ += static_cast<std::size_t>(n); return *this; }
    ChunkedIterator& operator-=(difference_type n) noexcept { index_ -= static_cast<std::size_t>(n); return *this; }
    friend ChunkedIterator operator+(ChunkedIterator it, difference_type n) noexcept { return it += n; }
    friend ChunkedIterator operator+(difference_type n, ChunkedIterator it) noexcept { return it += n; }
    friend ChunkedIterator operator-(ChunkedIterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(const ChunkedIterator& a, const ChunkedIterator& b) noexcept {
        return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    // Iterators of one range differ only in their index.
    friend bool operator==(const ChunkedIterator& a, const ChunkedIterator& b) noexcept { return a.index_ == b.index_; }
    friend std::strong_ordering operator<=>(const ChunkedIterator& a, const ChunkedIterator& b) noexcept {
        return a.index_ <=> b.index_;
    }

private:
    template <class, std::size_t>
    friend class ChunkedIterator;

    static constexpr std::size_t kMask = (std::size_t{1} << ChunkShift) - 1;

    T& at(std::size_t i) const noexcept { return chunks_ ? chunks_[i >> ChunkShift][i & kMask] : data_[i]; }

    T* const* chunks_ = nullptr;
    T* data_ = nullptr;
    std::size_t index_ = 0;
};

template <class T, std::size_t ChunkShift>
class ChunkedList {
    static_assert(!std::is_const_v<T>);

public:
    static constexpr std::size_t kChunkShift = ChunkShift;
    static constexpr std::size_t kChunkSize = std::size_t{1} << ChunkShift;

    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = ChunkedIterator<T, ChunkShift>;
    using const_iterator = ChunkedIterator<const T, ChunkShift>;

    ChunkedList() = default;
    ~ChunkedList() { release(); }

    ChunkedList(const ChunkedList& other) : ChunkedList() {
        reserve(other.size_);
        for (const T& e : other) push_back(e);
    }
    ChunkedList(ChunkedList&& other) noexcept
        : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {
        other.chunks_.clear();
    }
    // The records are moved in one by one; the vector's block is freed.
    explicit ChunkedList(std::vector<T>&& from) : ChunkedList() { append(std::move(from)); }
    ChunkedList(std::initializer_list<T> from) : ChunkedList() {
        reserve(from.size());
        for (const T& e : from) push_back(e);
    }

    ChunkedList& operator=(const ChunkedList& other) {
        if (this != &other) {
            ChunkedList copy(other);
            swap(copy);
        }
        return *this;
    }
    ChunkedList& operator=(ChunkedList&& other) noexcept {
        if (this != &other) {
            release();
            chunks_ = std::move(other.chunks_);
            other.chunks_.clear();
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    ChunkedList& operator=(std::vector<T>&& from) { return *this = ChunkedList(std::move(from)); }
    ChunkedList& operator=(std::initializer_list<T> from) { return *this = ChunkedList(from); }

    void swap(ChunkedList& other) noexcept {
        chunks_.swap(other.chunks_);
        std::swap(size_, other.size_);
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    T& operator[](std::size_t i) noexcept { return chunks_[i >> ChunkShift][i & kMask]; }
    const T& operator[](std::size_t i) const noexcept { return chunks_[i >> ChunkShift][i & kMask]; }
    T& front() noexcept { return (*this)[0]; }
    const T& front() const noexcept { return (*this)[0]; }
    T& back() noexcept { return (*this)[size_ - 1]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    iterator begin() noexcept { return {chunks_.data(), nullptr, 0}; }
    iterator end() noexcept { return {chunks_.data(), nullptr, size_}; }
    const_iterator begin() const noexcept { return {chunks_.data(), nullptr, 0}; }
    const_iterator end() const noexcept { return {chunks_.data(), nullptr, size_}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    // The chunk index, for views: chunk k holds elements k << ChunkShift on.
    T* const* chunk_table() const noexcept { return chunks_.data(); }

    // Only the chunk index is reserved: chunks are allocated as they fill.
    void reserve(std::size_t n) { chunks_.reserve((n + kChunkSize - 1) >> ChunkShift); }

    void push_back(const T& e) { emplace_back(e); }
    void push_back(T&& e) { emplace_back(std::move(e)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        T* slot = next_slot();
        std::construct_at(slot, std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }

    // Moves the slice's records to the end; the slice keeps moved-from ones.
    void append(std::span<T> slice) {
        for (T& e : slice) emplace_back(std::move(e));
    }
    void append(std::vector<T>&& slice) {
        append(std::span<T>(slice));
        slice = std::vector<T>();
    }

    // A slice laid out ahead of its append, in chunks of its own: see
    // stage(). Whatever an append did not take is freed with it.
    class Staged {
    public:
        Staged() = default;
        Staged(Staged&& other) noexcept
            : head_(std::move(other.head_)), chunks_(std::move(other.chunks_)),
              count_(std::exchange(other.count_, 0)), at_size_(other.at_size_) {
            other.chunks_.clear();
        }
        Staged& operator=(Staged&&) = delete;
        ~Staged() { free_chunks(); }

        std::size_t size() const noexcept { return head_.size() + count_; }

    private:
        friend class ChunkedList;

        void free_chunks() noexcept {
            for (std::size_t k = 0; k < chunks_.size(); ++k) {
                const std::size_t begin = k << ChunkShift;
                std::destroy_n(chunks_[k], begin < count_ ? std::min(kChunkSize, count_ - begin) : 0);
                std::allocator<T>().deallocate(chunks_[k], kChunkSize);
            }
            chunks_.clear();
            count_ = 0;
        }

        std::vector<T> head_;     // the records that complete the list's last chunk
        std::vector<T*> chunks_;  // the rest, in fresh chunks, all but the last full
        std::size_t count_ = 0;   // records in chunks_
        std::size_t at_size_ = 0; // the list's size the layout was made for
    };

    // Lays `slice` out for an append to a list of `at_size` records: the
    // records that complete its last chunk are kept aside, the rest are
    // moved into fresh chunks. It touches no list, so the owner stages
    // without its lock and append(Staged&&) under it only links the chunks
    // in, after moving at most a chunk's worth of records. A list that is no
    // longer `at_size` long when the append comes takes the records one by
    // one instead.
    static Staged stage(std::vector<T>&& slice, std::size_t at_size) {
        Staged staged;
        staged.at_size_ = at_size;
        const std::size_t room = (kChunkSize - (at_size & kMask)) & kMask;
        const std::size_t head = std::min(room, slice.size());
        const std::size_t rest = slice.size() - head;
        staged.chunks_.reserve((rest + kMask) >> ChunkShift);
        for (std::size_t i = 0; i < rest; ++i) {
            if ((i & kMask) == 0) staged.chunks_.push_back(std::allocator<T>().allocate(kChunkSize));
            std::construct_at(staged.chunks_.back() + (i & kMask), std::move(slice[head + i]));
            ++staged.count_;
        }
        while (slice.size() > head) slice.pop_back();
        staged.head_ = std::move(slice);
        return staged;
    }

    void append(Staged&& staged) {
        append(std::span<T>(staged.head_));
        if (staged.count_ == 0) return;
        if (size_ == staged.at_size_ + staged.head_.size() && (size_ & kMask) == 0) {
            drop_unused_chunks();
            chunks_.insert(chunks_.end(), staged.chunks_.begin(), staged.chunks_.end());
            size_ += staged.count_;
            staged.chunks_.clear();
            staged.count_ = 0;
            return;
        }
        for (std::size_t i = 0; i < staged.count_; ++i)
            emplace_back(std::move(staged.chunks_[i >> ChunkShift][i & kMask]));
        staged.free_chunks();
    }

    // Destroys every record and frees every chunk.
    void clear() noexcept {
        release();
        chunks_.clear();
        chunks_.shrink_to_fit();
    }

    friend bool operator==(const ChunkedList& a, const ChunkedList& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const ChunkedList& a, const std::vector<T>& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    static constexpr std::size_t kMask = kChunkSize - 1;

    T* next_slot() {
        const std::size_t chunk = size_ >> ChunkShift;
        if (chunk == chunks_.size()) {
            // Only the records' place is taken: they are built one by one as
            // they come, so a fresh chunk's pages are touched as it fills.
            T* fresh = std::allocator<T>().allocate(kChunkSize);
            try {
                chunks_.push_back(fresh);
            } catch (...) {
                std::allocator<T>().deallocate(fresh, kChunkSize);
                throw;
            }
        }
        return chunks_[chunk] + (size_ & kMask);
    }

    // Frees chunks past the last record (left by a record whose
    // construction threw), so that the index ends where the records do.
    void drop_unused_chunks() noexcept {
        while (chunks_.size() > ((size_ + kMask) >> ChunkShift)) {
            std::allocator<T>().deallocate(chunks_.back(), kChunkSize);
            chunks_.pop_back();
        }
    }

    // Destroys the records and frees the chunks; leaves the index's pointers
    // dangling, for the caller to clear or replace.
    void release() noexcept {
        for (std::size_t k = 0; k < chunks_.size(); ++k) {
            const std::size_t begin = k << ChunkShift;
            const std::size_t count = begin < size_ ? std::min(kChunkSize, size_ - begin) : 0;
            std::destroy_n(chunks_[k], count);
            std::allocator<T>().deallocate(chunks_[k], kChunkSize);
        }
        size_ = 0;
    }

    std::vector<T*> chunks_;
    std::size_t size_ = 0;
};

// A read-only (T const) or writable view of a whole list, vector or span:
// what a reader takes instead of std::span when the scan job's chunked list
// must reach it without a copy. Implicit from each, so that callers holding a
// vector, a span or a list pass it unchanged. Cheap to copy; valid as long
// as the storage it views is neither grown nor freed.
template <class T, std::size_t ChunkShift>
class ChunkedView {
public:
    using value_type = std::remove_cv_t<T>;
    using element_type = T;
    using size_type = std::size_t;
    using iterator = ChunkedIterator<T, ChunkShift>;

    ChunkedView() = default;

    template <class U, std::size_t Extent>
        requires std::is_convertible_v<U (*)[], T (*)[]>
    ChunkedView(std::span<U, Extent> s) noexcept : data_(s.data()), size_(s.size()) {}
    template <class A>
    ChunkedView(std::vector<value_type, A>& v) noexcept : data_(v.data()), size_(v.size()) {}
    template <class A>
        requires std::is_const_v<T>
    ChunkedView(const std::vector<value_type, A>& v) noexcept : data_(v.data()), size_(v.size()) {}
    ChunkedView(ChunkedList<value_type, ChunkShift>& list) noexcept
        : chunks_(list.chunk_table()), size_(list.size()) {}
    ChunkedView(const ChunkedList<value_type, ChunkShift>& list) noexcept
        requires std::is_const_v<T>
        : chunks_(list.chunk_table()), size_(list.size()) {}
    // A writable view reads as a read-only one.
    template <class U>
        requires(std::is_const_v<T> && std::is_same_v<U, value_type>)
    ChunkedView(const ChunkedView<U, ChunkShift>& other) noexcept
        : chunks_(other.chunks_), data_(other.data_), first_(other.first_), size_(other.size_) {}

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](std::size_t i) const noexcept { return begin()[static_cast<std::ptrdiff_t>(i)]; }
    T& front() const noexcept { return (*this)[0]; }
    T& back() const noexcept { return (*this)[size_ - 1]; }
    iterator begin() const noexcept { return {chunks_, data_, first_}; }
    iterator end() const noexcept { return {chunks_, data_, first_ + size_}; }

    // The elements from `offset` on (at most `count` of them), as
    // std::span::subspan; `offset` must not pass the end.
    ChunkedView subview(std::size_t offset, std::size_t count = static_cast<std::size_t>(-1)) const noexcept {
        ChunkedView part = *this;
        part.first_ += offset;
        part.size_ = std::min(count, size_ - offset);
        return part;
    }

private:
    template <class, std::size_t>
    friend class ChunkedView;

    // Exactly one of the two is set for a non-empty view.
    T* const* chunks_ = nullptr;
    T* data_ = nullptr;
    std::size_t first_ = 0;  // index of the view's first element in the storage
    std::size_t size_ = 0;
};

}  // namespace quarno::fs
