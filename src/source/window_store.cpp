#include "source/window_store.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/memory.hpp"

namespace quarno::source {
namespace {

constexpr std::size_t kGranule = 2 << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void WindowStore::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

std::uint8_t* WindowStore::reserve(std::size_t n, std::size_t keep, std::size_t most) {
    if (n <= capacity_) return mem_.get();
    // All that the window can ever hold at once: untouched memory costs only
    // address space, and a walk that grows then never moves its bytes. Without
    // such a bound, doubling keeps the regrowths few. The memory is left
    // uninitialised because every byte is read over before it is used.
    const std::size_t bytes = std::max(n, most != SIZE_MAX ? most : round_up(capacity_ * 2, kGranule));
    // realloc moves large blocks by remapping their pages: no copy, and the
    // old and the new block are never both resident. What is kept does not
    // matter then; a store with nothing to keep is simply replaced.
    std::uint8_t* p = nullptr;
    if (keep > 0) {
        p = static_cast<std::uint8_t*>(std::realloc(mem_.get(), bytes));
        if (p == nullptr) throw std::bad_alloc();
        (void)mem_.release();
    } else {
        mem_.reset();
        p = static_cast<std::uint8_t*>(std::malloc(bytes));
        if (p == nullptr) throw std::bad_alloc();
    }
    mem_.reset(p);
    platform::advise_huge_pages(p, bytes);
    capacity_ = bytes;
    return p;
}

}  // namespace quarno::source
