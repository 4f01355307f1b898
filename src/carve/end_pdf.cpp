// PDF: the file ends at the last end-of-file marker. A document saved with
// incremental updates holds one marker per revision, so a marker followed by
// more of the document (a cross-reference section, a trailer, another header
// or an object) does not end it.
#include <algorithm>
#include <cstring>

#include "carve/end_walk.hpp"

namespace quarno::carve::walk {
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

}  // namespace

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
        const std::uint64_t avail = walk.available();
        std::uint64_t e = *f + 5;
        if (e < avail && walk.at(e) == '\r') ++e;
        if (e < avail && walk.at(e) == '\n') ++e;
        const std::size_t wlen = static_cast<std::size_t>(std::min<std::uint64_t>(32, avail - e));
        if (!document_goes_on(walk.data() + e, wlen)) return complete(e, FileKind::Pdf);
        s = e;
    }
}

}  // namespace quarno::carve::walk
