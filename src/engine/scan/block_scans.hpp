#pragma once
// The raw pass's searches of a block for file-system structures (boot
// sectors, loose NTFS records, exFAT entry sets), spread over the pass's
// worker pool in consecutive ranges of the block and joined in block order.
// Each gives exactly what one search of the whole block gives, in the same
// order; the block is read by all the cores instead of one.
#include <cstdint>
#include <vector>

#include "core/piece_pool.hpp"
#include "engine/scan/boot_sectors.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "fs/exfat/exfat.hpp"

namespace quarno::engine {

// The first valid boot sector of each kind.
BootSectors find_boot_sectors_in_pieces(ByteView examined, std::uint64_t block_offset, PiecePool& pool);

std::vector<fs::RecoveredEntry> ntfs_records_in_pieces(ByteView examined, std::uint64_t block_offset,
                                                       std::uint64_t partition_base, std::uint64_t cluster_size,
                                                       PiecePool& pool);

// Entry sets that start in the block's first `examined` bytes; a set that
// starts there may run on into the overlap with the next block, which is
// read for it (the next block starts past it and does not look back).
std::vector<fs::exfat::ExfatSet> exfat_sets_in_pieces(ByteView block, std::size_t examined, std::uint64_t heap_offset,
                                                      std::uint64_t cluster_size, PiecePool& pool);

}  // namespace quarno::engine
