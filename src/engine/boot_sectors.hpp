#pragma once
// NTFS and exFAT boot sectors met anywhere in a raw block. Each valid one
// tells where its volume really lies, which settles the guessed base of the
// loose records and entry sets that the raw pass finds.
#include <cstdint>
#include <optional>

#include "core/endian.hpp"

namespace quarno::engine {

struct NtfsBootSector {
    std::uint64_t volume_offset = 0;  // absolute offset of the sector (the volume start)
    std::uint64_t cluster_size = 0;
};

struct ExfatBootSector {
    std::uint64_t heap_offset = 0;  // absolute offset of cluster 2
    std::uint64_t cluster_size = 0;
};

// The first valid boot sector among the 512-byte sectors that begin at
// 0, 512, 1024, ... strictly below examined.size() − 512; `block_offset` is
// the absolute offset of examined[0]. A sector starting exactly at
// examined.size() − 512 is left to the next block, which sees it in full.
std::optional<NtfsBootSector> find_ntfs_boot_sector(ByteView examined, std::uint64_t block_offset);
std::optional<ExfatBootSector> find_exfat_boot_sector(ByteView examined, std::uint64_t block_offset);

}  // namespace quarno::engine
