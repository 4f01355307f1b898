/*
 * Splits each search of a block into ranges of kPiece bytes, runs them on the pool and joins what
 * they find. The search functions receive the whole buffer together with their range, so the
 * offsets they work with still count from the start of the block.
 */
#include "engine/scan/block_scans.hpp"

#include "fs/ntfs/ntfs.hpp"

namespace quarno::engine {
namespace {

// A multiple of every step the searches take (512 and 32 bytes).
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

BootSectors find_boot_sectors_in_pieces(ByteView examined, std::uint64_t block_offset, PiecePool& pool) {
    BootSectors first;
    for (const BootSectors& found : map_ranges(pool, examined.size(), kPiece, [&](std::size_t from, std::size_t to) {
             return find_boot_sectors(examined, block_offset, from, to);
         })) {
        // Results are visited in block order, so the earliest sector of each kind wins whichever
        // worker finishes first. The two kinds may come from different ranges.
        if (!first.ntfs) first.ntfs = found.ntfs;
        if (!first.exfat) first.exfat = found.exfat;
    }
    return first;
}

std::vector<fs::RecoveredEntry> ntfs_records_in_pieces(ByteView examined, std::uint64_t block_offset,
                                                       std::uint64_t partition_base, std::uint64_t cluster_size,
                                                       PiecePool& pool) {
    return gather_ranges(pool, examined.size(), kPiece, [&](std::size_t from, std::size_t to) {
        return fs::ntfs::ntfs_scan_raw_records(examined, block_offset, partition_base, cluster_size, from, to);
    });
}

std::vector<fs::exfat::ExfatSet> exfat_sets_in_pieces(ByteView block, std::size_t examined, std::uint64_t heap_offset,
                                                      std::uint64_t cluster_size, PiecePool& pool) {
    // Only the examined part is divided into ranges, while the full block is passed along for sets
    // that run past it.
    return gather_ranges(pool, examined, kPiece, [&](std::size_t from, std::size_t to) {
        return fs::exfat::exfat_scan_sets(block, heap_offset, cluster_size, from, to);
    });
}

}  // namespace quarno::engine
