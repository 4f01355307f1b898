#pragma once
// A growing read-ahead view over a source, starting at one absolute offset and
// never serving bytes at or past `limit`. The carving end finders walk it; it
// belongs to one thread and lives for one candidate file.
#include <cstdint>
#include <vector>

#include "source/device_source.hpp"

namespace quarno::source {

struct SourceWindow {
    std::vector<std::uint8_t> prefix;  // bytes from `base` on, without gaps; only grows
    const DeviceSource* source = nullptr;
    std::uint64_t base = 0;
    std::uint64_t limit = 0;
    std::uint64_t unreadable = 0;  // zero-filled sectors met while growing `prefix`
    // True when `limit` is an imposed maximum file size smaller than what the
    // source has left from `base`: data that stops there was cut, not ended.
    bool limited_by_max_size = false;
    bool exhausted = false;

    SourceWindow(const DeviceSource& src, std::uint64_t base_offset, std::uint64_t limit_bytes,
                 bool limited)
        : source(&src), base(base_offset), limit(limit_bytes), limited_by_max_size(limited) {}

    std::uint64_t available() const { return prefix.size(); }
};

// The smallest step by which a window grows.
inline constexpr std::uint64_t kWindowGrowStep = 1 << 20;

// True when at least `n` bytes from `base` are in `prefix`, reading more (in
// steps of at least 1 MiB, never past `limit`) when needed.
bool window_ensure(SourceWindow& window, std::uint64_t n);

// Up to `len` bytes at relative position `pos`, never past `limit`: from the
// prefix when they are there, otherwise by a direct read that does not grow it.
std::vector<std::uint8_t> window_read(const SourceWindow& window, std::uint64_t pos, std::uint64_t len);

}  // namespace quarno::source
