// MP3: an optional ID3v2 tag, a run of MPEG audio frames (at least three, as
// one or two frame headers turn up by chance), and an optional ID3v1 tag.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "carve/end_walk.hpp"
#include "carve/signature.hpp"

namespace quarno::carve {
namespace {

// The walk, over a carving window or over StreamedWalk below. It looks at no
// more than 10 bytes at a time, always at or after the last place it looked.
template <class W>
CarveEnd mp3_walk(W& walk) {
    constexpr FileKind kMp3 = FileKind::Mp3;
    if (!walk.ensure(10)) return walk::invalid(kMp3);

    std::uint64_t p = 0;
    const std::uint8_t* d = walk.at_pos(0);
    if (std::memcmp(d, "ID3", 3) == 0) {
        // The tag size is "synchsafe": 7 bits per byte.
        p = 10 + ((std::uint64_t(d[6]) << 21) | (std::uint64_t(d[7]) << 14) | (std::uint64_t(d[8]) << 7) |
                  std::uint64_t(d[9]));
        if (d[5] & 0x10) p += 10;  // footer
    }
    if (!walk.ensure(p + 4)) return walk::invalid(kMp3);

    int frames = 0;
    for (;;) {
        const auto len = mpeg_frame_len(walk.at_pos(p), static_cast<std::size_t>(walk.available() - p));
        if (!len || *len < 5) break;
        ++frames;
        p += *len;
        if (!walk.ensure(p + 4)) break;
    }
    if (frames < 3) return walk::invalid(kMp3);

    if (walk.cut_by_cap() && p >= walk.limit()) return walk::truncated(walk.limit(), kMp3);

    if (walk.ensure(p + 128) && std::memcmp(walk.at_pos(p), "TAG", 3) == 0) p += 128;
    return p <= walk.available() ? walk::complete(p, kMp3) : walk::truncated(walk.available(), kMp3);
}

// What a carving window would hold at each step of a walk, without holding
// it: `ensure` grows a count of bytes by the window's own rule
// (source::window_growth), and
// `at_pos` serves the bytes from a piece of the source read around them.
class StreamedWalk {
public:
    StreamedWalk(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit, bool limited)
        : source_(source), base_(base), limit_(limit), limited_(limited) {}

    bool ensure(std::uint64_t n) {
        if (n > limit_) return false;
        while (available_ < n && !exhausted_) {
            const std::uint64_t step = source::window_growth(source_, base_, limit_, available_, n);
            if (step == 0) {
                exhausted_ = true;
                break;
            }
            available_ += step;
        }
        return available_ >= n;
    }
    std::uint64_t available() const { return available_; }
    std::uint64_t limit() const { return limit_; }
    bool cut_by_cap() const { return limited_ && available_ >= limit_; }

    // Bytes from `p` on (at least kLook of them, fewer at the window's end).
    const std::uint8_t* at_pos(std::uint64_t p) {
        const std::uint64_t end = std::min(limit_, source_.size - base_);
        if (p < first_ || std::min(p + kLook, end) > first_ + held_) load(p, end);
        return buffer_.data() + (p - first_);
    }

    // A read came back short or met unreadable sectors: what the walk made of
    // its bytes does not count.
    bool failed() const { return failed_; }

private:
    static constexpr std::uint64_t kLook = 16;
    static constexpr std::size_t kPiece = 1 << 20;

    void load(std::uint64_t p, std::uint64_t end) {
        buffer_.resize(kPiece + kLook);
        first_ = p;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end - p));
        const source::ReadInto r =
            source::read_at_into(source_, base_ + p, std::span(buffer_.data(), want), false);
        if (r.bytes != want || r.unreadable_sectors != 0) {
            failed_ = true;
            std::fill(buffer_.begin(), buffer_.end(), 0);
        }
        held_ = want;
    }

    const source::DeviceSource& source_;
    const std::uint64_t base_, limit_;
    const bool limited_;
    std::uint64_t available_ = 0;
    bool exhausted_ = false;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t first_ = 0, held_ = 0;  // buffer_ holds the window's bytes [first_, first_ + held_)
    bool failed_ = false;
};

}  // namespace

std::optional<CarveEnd> mp3_end_streamed(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                                         bool limited, KindMask wanted) {
    StreamedWalk walk(source, base, limit, limited);
    CarveEnd end = mp3_walk(walk);
    if (walk.failed()) return std::nullopt;
    if (end.status != CarveStatus::Invalid && !mask_has(wanted, end.kind)) end.status = CarveStatus::Invalid;
    return end;
}

}  // namespace quarno::carve

namespace quarno::carve::walk {

CarveEnd mp3_end(Walk& walk) { return mp3_walk(walk); }

}  // namespace quarno::carve::walk
