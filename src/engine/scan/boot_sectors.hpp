#pragma once
// NTFS and exFAT boot sectors met anywhere in a raw block. Each valid one
// tells where its volume really lies, which settles the guessed base of the
// loose records and entry sets that the raw pass finds.
#include <cstdint>
#include <optional>

#include "core/endian.hpp"
#include "fs/exfat/exfat.hpp"

namespace quarno::engine {

struct NtfsBootSector {
    std::uint64_t volume_offset = 0;  // absolute offset of the sector (the volume start)
    std::uint64_t cluster_size = 0;
};

// Where the volume's cluster heap and FAT lie.
using ExfatBootSector = fs::exfat::ExfatLayout;

// The first valid boot sector among the whole 512-byte sectors of the
// examined range (those that begin at 0, 512, 1024, ... and end within it);
// `block_offset` is the absolute offset of examined[0]. The last of them is
// examined too: the next block begins right after it, so no other block
// would ever look at it.
std::optional<NtfsBootSector> find_ntfs_boot_sector(ByteView examined, std::uint64_t block_offset);
std::optional<ExfatBootSector> find_exfat_boot_sector(ByteView examined, std::uint64_t block_offset);

// Both searches in one pass over the sectors (each pass over a block costs
// a trip through memory).
struct BootSectors {
    std::optional<NtfsBootSector> ntfs;
    std::optional<ExfatBootSector> exfat;
};
BootSectors find_boot_sectors(ByteView examined, std::uint64_t block_offset);

// The same over the sectors that begin within [from, to) of `examined`.
BootSectors find_boot_sectors(ByteView examined, std::uint64_t block_offset, std::size_t from, std::size_t to);

}  // namespace quarno::engine
