#pragma once
// Memory that carving windows fill, kept from one window to the next.
//
// A carving run measures thousands of files; giving each window fresh memory
// cost a page fault per 4 KiB, a zero-fill of bytes that were read over at
// once, and a copy at every regrowth. A store is lent to one window at a time,
// never zero-filled, and keeps its capacity when the window is done.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarno::source {

class WindowStore {
public:
    // Makes room for `n` bytes, keeping the first `keep` bytes in place
    // (copied along when the memory moves); when it must grow, it takes
    // `most` bytes at once (the most its window can need), else doubles.
    // Gives the start of the memory.
    std::uint8_t* reserve(std::size_t n, std::size_t keep, std::size_t most = SIZE_MAX);

    std::uint8_t* data() const { return mem_.get(); }
    std::size_t capacity() const { return capacity_; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t, Free> mem_;
    std::size_t capacity_ = 0;
};

}  // namespace quarno::source
