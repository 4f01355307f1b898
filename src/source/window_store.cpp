#include "source/window_store.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/memory.hpp"

namespace quarno::source {
namespace {

// Large enough for huge pages to back the memory where the system gives them.
constexpr std::size_t kAlign = 2 << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void WindowStore::Free::operator()(std::uint8_t* p) const noexcept { ::operator delete(p, std::align_val_t{kAlign}); }

std::uint8_t* WindowStore::reserve(std::size_t n, std::size_t keep) {
    if (n <= capacity_) return mem_.get();
    // Doubling keeps a long walk's regrowths few; the memory is left
    // uninitialised because every byte is read over before it is used.
    const std::size_t bytes = round_up(std::max(n, capacity_ * 2), kAlign);
    std::unique_ptr<std::uint8_t, Free> fresh(static_cast<std::uint8_t*>(::operator new(bytes, std::align_val_t{kAlign})));
    platform::advise_huge_pages(fresh.get(), bytes);
    if (keep > 0) std::memcpy(fresh.get(), mem_.get(), std::min(keep, capacity_));
    mem_ = std::move(fresh);
    capacity_ = bytes;
    return mem_.get();
}

}  // namespace quarno::source
