// PNG: walk the chunks after IHDR until IEND.
#include <cstring>

#include "carve/end_walk.hpp"
#include "core/endian.hpp"

namespace quarno::carve::walk {
namespace {

bool is_ascii_letter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

}  // namespace

CarveEnd png_end(Walk& walk) {
    if (!walk.ensure(20)) return invalid(FileKind::Png);
    const std::uint8_t* d = walk.data();
    if (be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return invalid(FileKind::Png);

    std::uint64_t p = 33;  // signature (8) + IHDR chunk (4 + 4 + 13 + 4)
    for (;;) {
        if (p > walk.limit()) return truncated(walk.limit(), FileKind::Png);
        if (!walk.ensure(p + 12)) return truncated(walk.available(), FileKind::Png);
        d = walk.data();
        const std::uint32_t n = be32(d + p);
        const std::uint8_t* type = d + p + 4;
        // A chunk length with the top bit set or a type that is not four
        // letters means the chunk stream broke here.
        if (n >= 0x80000000u || !is_ascii_letter(type[0]) || !is_ascii_letter(type[1]) ||
            !is_ascii_letter(type[2]) || !is_ascii_letter(type[3]))
            return truncated(p, FileKind::Png);
        const std::uint64_t q = p + n + 12;  // length, type, data, CRC
        if (std::memcmp(type, "IEND", 4) == 0)
            return walk.ensure(q) ? complete(q, FileKind::Png) : truncated(walk.available(), FileKind::Png);
        p = q;
    }
}

}  // namespace quarno::carve::walk
