// MP4: walk the top-level boxes from the leading "ftyp" box. The walk looks at
// each box header with a direct read, so a long movie is not pulled into
// memory just to be measured.
#include <array>
#include <cstring>
#include <string_view>

#include "carve/end_walk.hpp"
#include "core/endian.hpp"

namespace quarno::carve::walk {
namespace {

constexpr std::array<std::string_view, 18> kTopLevelBoxes = {
    "ftyp", "moov", "mdat", "moof", "mfra", "free", "skip", "wide", "uuid",
    "meta", "pdin", "styp", "sidx", "ssix", "prft", "emsg", "junk", "pnot"};

bool is_top_level_box(std::string_view type) {
    for (std::string_view known : kTopLevelBoxes)
        if (type == known) return true;
    return false;
}

}  // namespace

CarveEnd mp4_end(Walk& walk) {
    constexpr FileKind kMp4 = FileKind::Mp4;
    std::vector<std::uint8_t> h = walk.read(0, 16);
    if (h.size() < 8) return invalid(kMp4);

    std::uint64_t p = 0;
    bool first = true;
    bool moov_seen = false;
    for (;;) {
        const std::uint32_t size32 = be32(h.data());
        const std::string_view type(reinterpret_cast<const char*>(h.data() + 4), 4);
        // Boxes stop where an unknown type (often zeros) begins. Without a
        // movie header before that point the file cannot be played.
        if (!is_top_level_box(type)) {
            if (first) return invalid(kMp4);
            return moov_seen ? complete(p, kMp4) : truncated(p, kMp4);
        }
        if (first && type != "ftyp") return invalid(kMp4);

        std::uint64_t size = size32;
        if (size32 == 1) {
            if (h.size() < 16) return truncated(p, kMp4);
            size = be64(h.data() + 8);
        } else if (size32 == 0) {
            // The last box runs to the end of the file.
            (void)walk.ensure(walk.limit());
            return walk.cut_by_cap() ? truncated(walk.limit(), kMp4) : complete(walk.limit(), kMp4);
        }
        // Also applied to the 64-bit size: a size of 0 there would never move on.
        if (size < 8) return first ? invalid(kMp4) : truncated(p, kMp4);
        if (size > walk.limit() - p) return truncated(walk.limit(), kMp4);
        p += size;

        if (type == "moov") moov_seen = true;
        first = false;
        h = walk.read(p, 16);
        if (h.size() < 8) return complete(p, kMp4);  // the boxes end exactly where the data ends
    }
}

}  // namespace quarno::carve::walk
