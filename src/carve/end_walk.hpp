#pragma once
// Shared pieces of the per-kind end walks (internal to the carve library).
//
// Every walk reads through one SourceWindow: `ensure` grows it (in steps of at
// least 1 MiB), `read` looks ahead without growing it. The pointer handed out
// by `data()` is only good until the next `ensure` or `grow`, because growing
// may move the prefix; walks re-fetch it after each call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "carve/end_finder.hpp"
#include "core/piece_pool.hpp"
#include "source/source_window.hpp"

namespace quarno::carve::walk {

inline CarveEnd complete(std::uint64_t length, FileKind kind) { return {length, kind, CarveStatus::Complete}; }
inline CarveEnd truncated(std::uint64_t length, FileKind kind) { return {length, kind, CarveStatus::Truncated}; }
inline CarveEnd invalid(FileKind kind) { return {0, kind, CarveStatus::Invalid}; }

class Walk {
public:
    explicit Walk(source::SourceWindow& window) : w_(window) {}

    // True when the first `n` bytes are in the prefix, reading more if needed.
    bool ensure(std::uint64_t n) { return source::window_ensure(w_, n); }
    // Grows the prefix by at least one byte; false when it cannot grow.
    bool grow() { return w_.prefix.size() < w_.limit && source::window_ensure(w_, w_.prefix.size() + 1); }

    std::uint64_t available() const { return w_.prefix.size(); }
    std::uint64_t limit() const { return w_.limit; }
    const std::uint8_t* data() const { return w_.prefix.data(); }
    std::uint8_t at(std::uint64_t p) const { return w_.prefix[static_cast<std::size_t>(p)]; }
    const std::uint8_t* at_pos(std::uint64_t p) const { return data() + p; }

    // Once the window can grow no further: true when the cap cut the data
    // (the limit is an imposed maximum and every byte up to it was read),
    // false when the data simply ended there.
    bool cut_by_cap() const { return w_.limited_by_max_size && w_.prefix.size() >= w_.limit; }

    // Up to `n` bytes at `p`, never past the limit, without growing the prefix.
    std::vector<std::uint8_t> read(std::uint64_t p, std::uint64_t n) const { return source::window_read(w_, p, n); }

private:
    source::SourceWindow& w_;
};

// The first position at or after `from` where the `n` bytes of `pat` occur
// wholly inside data[0, end).
inline std::optional<std::uint64_t> find_bytes(const std::uint8_t* data, std::uint64_t from, std::uint64_t end,
                                               const std::uint8_t* pat, std::size_t n) {
    if (n == 0 || end < n) return std::nullopt;
    const std::uint64_t last = end - n;  // last position a match can start
    std::uint64_t p = from;
#if defined(__SSE2__)
    // Sixteen starts at a time, each kept only when both of the pattern's
    // first two bytes are there: in compressed data its first byte alone
    // comes every 256 bytes or so, and a search restarted at each of them
    // cost more than reading the bytes.
    if (n >= 2) {
        const __m128i first = _mm_set1_epi8(static_cast<char>(pat[0]));
        const __m128i second = _mm_set1_epi8(static_cast<char>(pat[1]));
        for (; p + 15 <= last; p += 16) {
            __m128i a, b;
            std::memcpy(&a, data + p, sizeof a);
            std::memcpy(&b, data + p + 1, sizeof b);
            auto starts = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
            for (; starts != 0; starts &= starts - 1) {
                const std::uint64_t at = p + static_cast<std::uint64_t>(__builtin_ctz(starts));
                if (std::memcmp(data + at + 2, pat + 2, n - 2) == 0) return at;
            }
        }
    }
#endif
    while (p <= last) {
        const void* hit = std::memchr(data + p, pat[0], static_cast<std::size_t>(last - p + 1));
        if (hit == nullptr) return std::nullopt;
        p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (std::memcmp(data + p + 1, pat + 1, n - 1) == 0) return p;
        ++p;
    }
    return std::nullopt;
}

// Looks for `pat` at or after `from` among the available bytes, growing the
// window while it is not there. After each growth the search restarts n - 1
// bytes before the old end, so a pattern split across two reads is found and
// no byte is searched more than a few times. nullopt: the window cannot grow.
inline std::optional<std::uint64_t> search_growing(Walk& walk, std::uint64_t from, const std::uint8_t* pat,
                                                   std::size_t n) {
    for (;;) {
        if (auto hit = find_bytes(walk.data(), from, walk.available(), pat, n)) return hit;
        const std::uint64_t old = walk.available();
        if (!walk.grow()) return std::nullopt;
        const std::uint64_t back = old >= n - 1 ? old - (n - 1) : 0;
        if (back > from) from = back;
    }
}

// Reads the `limit` bytes of a window from `base` on in 256 KiB pieces that
// are not kept (small enough to be looked at while the processor's cache
// still holds them), each after the previous one's last `keep` bytes (64 at
// most), and hands each to `look(bytes, have, first, last)`: bytes[0, have)
// are the window's bytes from `first` on, `last` when they reach the limit;
// `look` gives true to stop there. True when every piece was read and looked at;
// false when `look` stopped, or a read came back short or met unreadable
// sectors.
template <class Look>
bool look_through_pieces(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit, std::size_t keep,
                         const Look& look) {
    constexpr std::size_t kPiece = 256 << 10, kMostKept = 64;
    thread_local std::vector<std::uint8_t> buffer(kPiece + kMostKept);
    keep = std::min(keep, kMostKept);
    std::size_t kept = 0;
    for (std::uint64_t at = 0; at < limit;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - at));
        const source::ReadInto r =
            source::read_at_into(source, base + at, std::span(buffer.data() + kept, want), false);
        if (r.bytes != want || r.unreadable_sectors != 0) return false;
        const std::size_t have = kept + want;
        if (look(static_cast<const std::uint8_t*>(buffer.data()), have, at - kept, at + want == limit)) return false;
        kept = std::min(have, keep);
        std::memmove(buffer.data(), buffer.data() + have - kept, kept);
        at += want;
    }
    return true;
}

// Window positions, from the window at `base`, of the sector boundary at or
// after `pos` and at or before it (never before the window): reads that
// start and end there go straight into the caller's memory.
inline std::uint64_t sector_end(const source::DeviceSource& source, std::uint64_t base, std::uint64_t pos) {
    const std::uint64_t s = source.sector_size;
    return (base + pos + s - 1) / s * s - base;
}
inline std::uint64_t sector_start(const source::DeviceSource& source, std::uint64_t base, std::uint64_t pos) {
    const std::uint64_t s = source.sector_size;
    return std::max(base, (base + pos) / s * s) - base;
}

// Window bytes [from, to) in the consecutive ranges a SpreadSearch asks for:
// one range over the whole without a pool.
struct SpreadRanges {
    std::uint64_t from = 0, to = 0, step = 0;
    std::size_t count = 1;

    SpreadRanges(const SpreadSearch& spread, std::uint64_t from_, std::uint64_t to_) : from(from_), to(to_) {
        const std::uint64_t range = std::max<std::uint64_t>(spread.range, 1);
        if (spread.pool != nullptr)
            count = static_cast<std::size_t>(std::max<std::uint64_t>(1, (to - from + range - 1) / range));
        step = count == 1 ? to - from : range;
    }
    std::uint64_t begin(std::size_t r) const { return from + r * step; }
    std::uint64_t end(std::size_t r) const { return std::min(to, begin(r) + step); }

    // Calls `search(r)` for every range: side by side on the pool, if any.
    template <class Search>
    void run(const SpreadSearch& spread, const Search& search) const {
        if (count == 1) search(0);
        else spread.pool->run(count, search);
    }
};

// The per-kind walks; each gives the outcome before the wanted-kinds rule.
CarveEnd jpg_end(Walk& walk);
CarveEnd png_end(Walk& walk);
CarveEnd pdf_end(Walk& walk);
CarveEnd zip_end(Walk& walk);
CarveEnd xml_end(Walk& walk);
CarveEnd txt_end(Walk& walk);
CarveEnd mp4_end(Walk& walk);
CarveEnd mp3_end(Walk& walk);
CarveEnd rar_end(Walk& walk);

}  // namespace quarno::carve::walk
