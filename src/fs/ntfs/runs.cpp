// Data runs of non-resident attributes. Each run is a header byte (low nibble:
// size of the length field, high nibble: size of the offset field), the
// length in clusters and a signed cluster delta from the previous run's start.
#include <algorithm>
#include <limits>

#include "fs/ntfs/ntfs.hpp"
#include "fs/ntfs/ntfs_internal.hpp"

namespace quarno::fs::ntfs {

namespace detail {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t read_unsigned(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

// Sign-extended from the field's top byte; n is 1 to 8.
std::int64_t read_signed(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = read_unsigned(p, n);
    if (n < 8 && (p[n - 1] & 0x80)) v |= ~std::uint64_t(0) << (8 * n);
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::vector<Extent> decode_extents(ByteView area, std::uint64_t real_size, std::uint64_t partition_base,
                                   std::uint64_t cluster_size) {
    std::vector<Extent> out;
    const std::size_t end = area.size();
    std::size_t pos = 0;
    std::uint64_t owed = real_size;
    std::uint64_t file_pos = 0;
    std::int64_t lcn = 0;
    while (pos < end) {
        const std::uint8_t h = area[pos];
        if (h == 0) break;
        const unsigned len_size = h & 0x0F;
        const unsigned off_size = h >> 4;
        if (len_size == 0 || len_size > 8 || h > 0x8F) break;
        if (1 + len_size + off_size > end - pos) break;
        const std::uint8_t* fields = area.data() + pos + 1;
        // A byte count too large for 64 bits is more than any size owed; it
        // only has to compare as such.
        std::uint64_t bytes;
        if (__builtin_mul_overflow(read_unsigned(fields, len_size), cluster_size, &bytes)) bytes = kU64Max;
        const std::size_t next = pos + 1 + len_size + off_size;
        if (off_size == 0) {
            // A sparse stretch: it holds no bytes on disk, so it adds no
            // extent, but the stretches after it start that much later.
            if (next >= end || bytes >= owed) break;
            owed -= bytes;
            file_pos += bytes;
            pos = next;
            continue;
        }
        // A cluster number below 0, or whose byte offset does not fit in 64
        // bits, is not a place on any source: the list is damaged from here.
        if (__builtin_add_overflow(lcn, read_signed(fields + len_size, off_size), &lcn) || lcn < 0) break;
        std::uint64_t offset;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(lcn), cluster_size, &offset) ||
            __builtin_add_overflow(offset, partition_base, &offset)) {
            break;
        }
        const std::uint64_t length = std::min(bytes, owed);
        if (length > kU64Max - offset) break;
        if (length > 0) out.push_back({file_pos, offset, length});
        if (next >= end) break;
        owed -= length;
        file_pos += length;
        if (owed == 0) break;
        pos = next;
    }
    return out;
}

}  // namespace detail

std::vector<ByteRun> ntfs_decode_runs(ByteView area, std::uint64_t real_size, std::uint64_t partition_base,
                                      std::uint64_t cluster_size) {
    std::vector<ByteRun> runs;
    for (const auto& e : detail::decode_extents(area, real_size, partition_base, cluster_size)) {
        runs.push_back({e.offset, e.length});
    }
    return runs;
}

}  // namespace quarno::fs::ntfs
