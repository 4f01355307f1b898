/*
 * Spreads three searches of a raw block over the worker pool and puts the finds back in block
 * order. in_pieces cuts the block into ranges and keeps one result per range; the callers then
 * join the lists or pick the earliest hit. Each search is handed the whole block with its range,
 * not a slice.
 */
#include "engine/block_scans.hpp"

#include <algorithm>

#include "fs/ntfs/ntfs.hpp"

namespace quarno::engine {
namespace {

// A multiple of every step the searches take (512 and 32 bytes).
constexpr std::size_t kPiece = 1 << 20;

// What `search(from, to)` gives for each piece of `size` bytes, in order.
template <class Found, class Search>
std::vector<Found> in_pieces(std::size_t size, PiecePool& pool, const Search& search) {
    // At least one piece, so an empty block still calls the search once, with (0, 0). A block of
    // 2.5 MiB makes three pieces, the last covering 2 to 2.5 MiB.
    const std::size_t pieces = std::max<std::size_t>(1, (size + kPiece - 1) / kPiece);
    std::vector<Found> found(pieces);
    // Each piece writes only its own slot of a vector sized beforehand, so the threads need no
    // lock.
    pool.run(pieces, [&](std::size_t p) { found[p] = search(p * kPiece, std::min(size, (p + 1) * kPiece)); });
    return found;
}

// The pieces' lists joined in order.
template <class T>
std::vector<T> joined(std::vector<std::vector<T>> lists) {
    std::vector<T> all;
    for (auto& list : lists) all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return all;
}

}  // namespace

BootSectors find_boot_sectors_in_pieces(ByteView examined, std::uint64_t block_offset, PiecePool& pool) {
    BootSectors first;
    for (const BootSectors& found : in_pieces<BootSectors>(examined.size(), pool, [&](std::size_t from, std::size_t to) {
             return find_boot_sectors(examined, block_offset, from, to);
         })) {
        // Pieces come in block order, so the first hit kept is the one from the earliest piece.
        // The two kinds are settled separately and may come from different pieces.
        if (!first.ntfs) first.ntfs = found.ntfs;
        if (!first.exfat) first.exfat = found.exfat;
    }
    return first;
}

std::vector<fs::RecoveredEntry> ntfs_records_in_pieces(ByteView examined, std::uint64_t block_offset,
                                                       std::uint64_t partition_base, std::uint64_t cluster_size,
                                                       PiecePool& pool) {
    return joined(in_pieces<std::vector<fs::RecoveredEntry>>(examined.size(), pool, [&](std::size_t from, std::size_t to) {
        return fs::ntfs::ntfs_scan_raw_records(examined, block_offset, partition_base, cluster_size, from, to);
    }));
}

std::vector<fs::exfat::ExfatSet> exfat_sets_in_pieces(ByteView examined, std::uint64_t heap_offset,
                                                      std::uint64_t cluster_size, PiecePool& pool) {
    // The ranges are positions within `examined`, not absolute offsets; heap_offset is passed on
    // unchanged to every piece.
    return joined(in_pieces<std::vector<fs::exfat::ExfatSet>>(examined.size(), pool, [&](std::size_t from, std::size_t to) {
        return fs::exfat::exfat_scan_sets(examined, heap_offset, cluster_size, from, to);
    }));
}

}  // namespace quarno::engine
