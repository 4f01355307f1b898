// MP3: an optional ID3v2 tag, a run of MPEG audio frames (at least three, as
// one or two frame headers turn up by chance), and an optional ID3v1 tag.
#include <cstring>

#include "carve/end_walk.hpp"
#include "carve/signature.hpp"

namespace quarno::carve::walk {

CarveEnd mp3_end(Walk& walk) {
    constexpr FileKind kMp3 = FileKind::Mp3;
    if (!walk.ensure(10)) return invalid(kMp3);

    std::uint64_t p = 0;
    const std::uint8_t* d = walk.data();
    if (std::memcmp(d, "ID3", 3) == 0) {
        // The tag size is "synchsafe": 7 bits per byte.
        p = 10 + ((std::uint64_t(d[6]) << 21) | (std::uint64_t(d[7]) << 14) | (std::uint64_t(d[8]) << 7) |
                  std::uint64_t(d[9]));
        if (d[5] & 0x10) p += 10;  // footer
    }
    if (!walk.ensure(p + 4)) return invalid(kMp3);

    int frames = 0;
    for (;;) {
        const auto len = mpeg_frame_len(walk.data() + p, static_cast<std::size_t>(walk.available() - p));
        if (!len || *len < 5) break;
        ++frames;
        p += *len;
        if (!walk.ensure(p + 4)) break;
    }
    if (frames < 3) return invalid(kMp3);

    if (walk.cut_by_cap() && p >= walk.limit()) return truncated(walk.limit(), kMp3);

    if (walk.ensure(p + 128) && std::memcmp(walk.data() + p, "TAG", 3) == 0) p += 128;
    return p <= walk.available() ? complete(p, kMp3) : truncated(walk.available(), kMp3);
}

}  // namespace quarno::carve::walk
