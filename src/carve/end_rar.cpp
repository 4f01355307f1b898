// RAR: walk the block headers to the end-of-archive block, in the RAR 5
// layout or the older one. Headers are looked at through direct reads, so the
// data areas between them are skipped without being read.
#include <algorithm>
#include <cstring>

#include "carve/end_walk.hpp"
#include "core/endian.hpp"

namespace quarno::carve::walk {
namespace {

constexpr FileKind kRar = FileKind::Rar;
constexpr std::uint8_t kRar5Marker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
constexpr std::size_t kHeaderLook = 64;

// a + b, pinned at the largest value instead of wrapping; sizes read from
// the data can be anything.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// RAR 5 variable-length integers: 7 bits per byte, low group first, the high
// bit saying that another byte follows; at most ten bytes.
class VintReader {
public:
    VintReader(const std::vector<std::uint8_t>& bytes, std::size_t pos) : b_(bytes), pos_(pos) {}

    std::uint64_t next() {
        std::uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            if (pos_ >= b_.size()) break;
            const std::uint8_t byte = b_[pos_++];
            v |= std::uint64_t(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0) return v;
        }
        ok_ = false;
        return 0;
    }
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }

private:
    const std::vector<std::uint8_t>& b_;
    std::size_t pos_;
    bool ok_ = true;
};

CarveEnd rar5_end(Walk& walk) {
    std::uint64_t p = 8;
    std::vector<std::uint8_t> h = walk.read(p, kHeaderLook);
    if (h.size() < 7) return invalid(kRar);
    for (int count = 0;; ++count) {
        VintReader r(h, 4);  // after the header CRC
        const std::uint64_t header_size = r.next();
        const std::size_t size_field = r.pos() - 4;
        const std::uint64_t type = r.next();
        const std::uint64_t flags = r.next();
        if (flags & 1) (void)r.next();  // extra-area size: inside the header
        const std::uint64_t data_size = (flags & 2) ? r.next() : 0;
        if (!r.ok()) return invalid(kRar);
        if (header_size == 0 || type > 5) return count == 0 ? invalid(kRar) : truncated(p, kRar);

        const std::uint64_t q = add_sat(add_sat(p + 4 + size_field, header_size), data_size);
        if (q > walk.limit()) return truncated(walk.limit(), kRar);
        if (type == 5) return complete(q, kRar);  // end of archive
        p = q;
        h = walk.read(p, kHeaderLook);
        if (h.size() < 7) return truncated(std::min(p, walk.limit()), kRar);
    }
}

// The older layout: a 7-byte marker block, then blocks of CRC (2), type (1),
// flags (2), header size (2) and, when the high flag bit is set, a 4-byte
// size of the data that follows the header.
CarveEnd rar_old_end(Walk& walk) {
    std::uint64_t p = 7;
    std::vector<std::uint8_t> h = walk.read(p, kHeaderLook);
    if (h.size() < 7) return invalid(kRar);
    for (int count = 0;; ++count) {
        const std::uint8_t type = h[2];
        const std::uint16_t head_size = le16(h.data() + 5);
        if (type < 0x72 || type > 0x7B || head_size < 7) return count == 0 ? invalid(kRar) : truncated(p, kRar);
        const std::uint64_t added = ((h[4] & 0x80) && h.size() >= 11) ? le32(h.data() + 7) : 0;
        p = add_sat(p, head_size + added);
        if (p > walk.limit()) return truncated(walk.limit(), kRar);
        if (type == 0x7B) return complete(p, kRar);  // end of archive
        h = walk.read(p, kHeaderLook);
        if (h.size() < 7) return truncated(std::min(p, walk.limit()), kRar);
    }
}

}  // namespace

CarveEnd rar_end(Walk& walk) {
    if (!walk.ensure(8)) return invalid(kRar);
    return std::memcmp(walk.data(), kRar5Marker, sizeof kRar5Marker) == 0 ? rar5_end(walk) : rar_old_end(walk);
}

}  // namespace quarno::carve::walk
