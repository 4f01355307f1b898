// PDF: the file ends at the last end-of-file marker. A document saved with
// incremental updates holds one marker per revision, so a marker followed by
// more of the document (a cross-reference section, a trailer, another header
// or an object) does not end it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "carve/end_walk.hpp"

namespace quarno::carve {
namespace {

constexpr std::uint8_t kEofMarker[] = {'%', '%', 'E', 'O', 'F'};

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

bool starts_with(const std::uint8_t* w, std::size_t n, const char* word) {
    const std::size_t len = std::strlen(word);
    return n >= len && std::memcmp(w, word, len) == 0;
}

// "12 0 obj": digits, one space, digits, " obj".
bool starts_with_object_header(const std::uint8_t* w, std::size_t n) {
    std::size_t i = 0;
    while (i < n && is_digit(w[i])) ++i;
    if (i == 0 || i >= n || w[i] != ' ') return false;
    const std::size_t second = ++i;
    while (i < n && is_digit(w[i])) ++i;
    if (i == second) return false;
    return starts_with(w + i, n - i, " obj");
}

bool document_goes_on(const std::uint8_t* w, std::size_t n) {
    return starts_with(w, n, "xref") || starts_with(w, n, "trailer") || starts_with(w, n, "startxref") ||
           starts_with(w, n, "%PDF") || starts_with_object_header(w, n);
}

// What the walk makes of a marker at `f`: where the file would end after it,
// and whether it does (nothing of the document follows). `byte(p)` gives the
// window's byte at p < `data_end`; those up to the marker's end plus 34 must
// be at hand.
struct AfterMarker {
    std::uint64_t end;
    bool ends;
};

template <class Byte>
AfterMarker after_marker(std::uint64_t f, std::uint64_t data_end, const Byte& byte) {
    std::uint64_t e = f + sizeof kEofMarker;
    if (e < data_end && byte(e) == '\r') ++e;
    if (e < data_end && byte(e) == '\n') ++e;
    std::uint8_t after[32];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof after, data_end - e));
    for (std::size_t i = 0; i < n; ++i) after[i] = byte(e + i);
    return {e, !document_goes_on(after, n)};
}

CarveEnd pdf_outcome(std::optional<std::uint64_t> end, std::uint64_t available, KindMask wanted) {
    CarveEnd out = end                ? walk::complete(*end, FileKind::Pdf)
                   : available < 65   ? walk::invalid(FileKind::Pdf)
                                      : walk::truncated(available, FileKind::Pdf);
    if (out.status != CarveStatus::Invalid && !mask_has(wanted, out.kind)) out.status = CarveStatus::Invalid;
    return out;
}

}  // namespace

namespace {

// A search of the window's markers that start in [from, to): the end after
// the first one that ends the document, if any (`ended`). False when a read
// came back short or met unreadable sectors, or `stop` was set.
struct MarkerSearch {
    std::optional<std::uint64_t> ended;
    bool read = false;
};

MarkerSearch first_ending_marker(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                                 std::uint64_t from, std::uint64_t to, const std::function<bool()>& stop) {
    // A marker is judged only when the 39 bytes from its start are at hand;
    // one starting in the last 64 bytes of a piece waits for the next. The
    // range's last piece reaches 64 bytes past it for the same reason (on to
    // the next sector boundary, so that it lands straight in the buffer).
    constexpr std::size_t kTail = 64;
    MarkerSearch out;
    const std::uint64_t read_to = std::min(limit, walk::sector_end(source, base, to + kTail));
    out.read = walk::look_through_pieces(
        source, base + from, read_to - from, kTail,
        [&](const std::uint8_t* bytes, std::size_t have, std::uint64_t first, bool last) {
            if (stop()) return true;
            const std::uint64_t at = from + first;  // where `bytes` start in the window
            std::uint64_t settled = last ? have : have - kTail + sizeof kEofMarker - 1;
            // Markers from `to` on are the next range's.
            settled = std::min(settled, to > at ? to - at + sizeof kEofMarker - 1 : 0);
            const auto byte = [&](std::uint64_t p) { return bytes[static_cast<std::size_t>(p - at)]; };
            std::uint64_t look = 0;
            // Every marker is judged, in order: the bytes a judged marker is
            // followed by (line ends) never start another one.
            while (const auto hit = walk::find_bytes(bytes, look, settled, kEofMarker, sizeof kEofMarker)) {
                const AfterMarker m = after_marker(at + *hit, limit, byte);
                if (m.ends) {
                    out.ended = m.end;
                    return true;
                }
                look = m.end - at;
            }
            return false;
        });
    if (out.ended) out.read = true;
    return out;
}

}  // namespace

std::optional<CarveEnd> pdf_end_streamed(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                                         KindMask wanted, const SpreadSearch& spread) {
    // The document ends after the first marker that nothing of it follows,
    // so ranges are searched side by side and the earliest one that finds
    // such a marker answers, once every range before it was read through.
    const walk::SpreadRanges ranges(spread, 0, limit);
    std::vector<MarkerSearch> found(ranges.count);
    std::atomic<std::size_t> earliest{ranges.count};  // the earliest range known to answer
    ranges.run(spread, [&](std::size_t r) {
        found[r] = first_ending_marker(source, base, limit, ranges.begin(r), ranges.end(r),
                                       [&] { return earliest.load(std::memory_order_relaxed) < r; });
        if (found[r].ended) {
            std::size_t e = earliest.load();
            while (r < e && !earliest.compare_exchange_weak(e, r)) {}
        }
    });
    for (const MarkerSearch& f : found) {
        if (!f.read) return std::nullopt;
        if (f.ended) return pdf_outcome(*f.ended, limit, wanted);
    }
    return pdf_outcome(std::nullopt, limit, wanted);
}

}  // namespace quarno::carve

namespace quarno::carve::walk {

CarveEnd pdf_end(Walk& walk) {
    std::uint64_t s = 0;
    for (;;) {
        const auto f = search_growing(walk, s, kEofMarker, sizeof kEofMarker);
        if (!f) {
            if (walk.available() < 65) return invalid(FileKind::Pdf);
            return truncated(walk.available(), FileKind::Pdf);
        }
        // Only to have the bytes after the marker at hand; the answer does not
        // matter. Clamped to the limit, where an unclamped request would read
        // nothing at all.
        (void)walk.ensure(std::min(*f + 45, walk.limit()));
        const AfterMarker m = after_marker(*f, walk.available(), [&](std::uint64_t p) { return walk.at(p); });
        if (m.ends) return complete(m.end, FileKind::Pdf);
        s = m.end;
    }
}

}  // namespace quarno::carve::walk
