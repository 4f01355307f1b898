// Data runs of non-resident attributes. Each run is a header byte (low nibble:
// size of the length field, high nibble: size of the offset field), the
// length in clusters and a signed cluster delta from the previous run's start.
#include <limits>

#include "fs/ntfs/ntfs.hpp"
#include "fs/ntfs/ntfs_internal.hpp"

namespace quarno::fs::ntfs {

namespace detail {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;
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
    // Wide arithmetic: a length field times the cluster size, or a cluster
    // number times it, may not fit in 64 bits on a damaged record.
    u128 owed = real_size;
    u128 file_pos = 0;
    i128 lcn = 0;
    while (pos < end) {
        const std::uint8_t h = area[pos];
        if (h == 0) break;
        const unsigned len_size = h & 0x0F;
        const unsigned off_size = h >> 4;
        if (len_size == 0 || len_size > 8 || h > 0x8F) break;
        if (1 + len_size + off_size > end - pos) break;
        const std::uint8_t* fields = area.data() + pos + 1;
        const u128 bytes = u128(read_unsigned(fields, len_size)) * u128(cluster_size);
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
        lcn += read_signed(fields + len_size, off_size);
        if (lcn < 0) break;
        // A cluster number whose byte offset does not fit in 64 bits is not a
        // place on any source: the list is damaged from here on.
        if (lcn > i128(kU64Max)) break;
        const u128 offset = u128(partition_base) + u128(lcn) * u128(cluster_size);
        const u128 length = bytes < owed ? bytes : owed;
        if (offset + length > kU64Max) break;
        if (length > 0) {
            out.push_back({static_cast<std::uint64_t>(file_pos), static_cast<std::uint64_t>(offset),
                           static_cast<std::uint64_t>(length)});
        }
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
