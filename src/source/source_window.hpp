#pragma once
// A growing read-ahead view over a source, starting at one absolute offset and
// never serving bytes at or past `limit`. The carving end finders walk it; it
// belongs to one thread and lives for one candidate file.
//
// Where the bytes live is the window's business: while they lie inside a
// chunk that the caller has already read (`lend_chunk`) the prefix is a view
// of that chunk and nothing is read or copied; past it they go into a
// `WindowStore`, the caller's (reused across windows) or the window's own.
// Either way `prefix` grows by exactly the same steps, so what a walk sees
// does not depend on where its bytes came from.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "source/device_source.hpp"
#include "source/window_store.hpp"

namespace quarno::source {

struct SourceWindow;
bool window_ensure(SourceWindow& window, std::uint64_t n);

// The bytes a window holds: [data(), data() + size()). Good until the window
// grows again (growing may move them).
class WindowPrefix {
public:
    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t operator[](std::size_t i) const { return data_[i]; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }

    friend bool operator==(const WindowPrefix& a, const std::vector<std::uint8_t>& b) {
        return a.bytes().size() == b.size() && std::equal(b.begin(), b.end(), a.data_);
    }

private:
    friend bool window_ensure(SourceWindow&, std::uint64_t);
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

// Bytes already read from a source, which a window may serve instead of
// reading them again: `bytes` start at absolute offset `offset` and hold no
// zero-filled sectors (a chunk that met unreadable sectors is not lent, so
// the window's own count of them stays what a fresh read would give).
struct ReadBytes {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;
};

struct SourceWindow {
    WindowPrefix prefix;  // bytes from `base` on, without gaps; only grows
    const DeviceSource* source = nullptr;
    std::uint64_t base = 0;
    std::uint64_t limit = 0;
    std::uint64_t unreadable = 0;  // zero-filled sectors met while growing `prefix`
    // True when `limit` is an imposed maximum file size smaller than what the
    // source has left from `base`: data that stops there was cut, not ended.
    bool limited_by_max_size = false;
    bool exhausted = false;

    // For measuring ahead of need: growth that would put more than `budget`
    // bytes into the store, or that finds `*stop` set, is refused; the window
    // is then `abandoned` and whatever the walk made of it must be thrown away.
    // Set for such a window, an unreadable sector also abandons it, unwarned,
    // so that only the read whose result is used warns of it.
    std::uint64_t budget = UINT64_MAX;
    const std::atomic<bool>* stop = nullptr;
    bool tentative = false;
    bool abandoned = false;

    SourceWindow(const DeviceSource& src, std::uint64_t base_offset, std::uint64_t limit_bytes, bool limited)
        : source(&src), base(base_offset), limit(limit_bytes), limited_by_max_size(limited) {}

    // Serves bytes from `chunk` while they lie in it, and keeps what does not
    // in `store`, which must outlive the window.
    void lend_chunk(ReadBytes chunk) { chunk_ = chunk; }
    void lend_store(WindowStore& store) { store_ = &store; }

    std::uint64_t available() const { return prefix.size(); }

private:
    friend bool window_ensure(SourceWindow&, std::uint64_t);
    WindowStore& store();

    ReadBytes chunk_;
    WindowStore* store_ = nullptr;
    std::unique_ptr<WindowStore> own_store_;
};

// The smallest step by which a window grows.
inline constexpr std::uint64_t kWindowGrowStep = 1 << 20;

// How many bytes a window over `source` from `base`, holding `have` of them,
// reads next to hold `n`: at least kWindowGrowStep, never past its `limit`
// nor the source's end (the limit may be a cap far beyond it). 0 when it can
// grow no further.
inline std::uint64_t window_growth(const DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                                   std::uint64_t have, std::uint64_t n) {
    const std::uint64_t at = base + have;
    const std::uint64_t left = at < source.size ? source.size - at : 0;
    return std::min({std::max(n - have, kWindowGrowStep), limit - have, left});
}

// True when at least `n` bytes from `base` are in `prefix`, reading more (in
// steps of at least 1 MiB, never past `limit`) when needed.
bool window_ensure(SourceWindow& window, std::uint64_t n);

// Up to `len` bytes at relative position `pos`, never past `limit`: from the
// prefix when they are there, otherwise by a direct read that does not grow it.
std::vector<std::uint8_t> window_read(const SourceWindow& window, std::uint64_t pos, std::uint64_t len);

}  // namespace quarno::source
