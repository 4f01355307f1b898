/*
 * Walks a block sector by sector and picks out the first valid NTFS and exFAT boot sectors. The
 * ranged find_boot_sectors does the work and the other searches call it; NTFS fields are checked
 * here, exFAT ones by exfat_boot_layout.
 */
#include "engine/scan/boot_sectors.hpp"

#include <cstring>

namespace quarno::engine {
namespace {

constexpr std::size_t kSector = 512;

// The array holds eight characters and the closing zero, which is not compared.
bool has_oem_id(const std::uint8_t* sector, const char (&id)[9]) {
    return std::memcmp(sector + 3, id, 8) == 0;
}

std::optional<NtfsBootSector> ntfs_boot_at(const std::uint8_t* sector, std::uint64_t offset) {
    if (!has_oem_id(sector, "NTFS    ")) return std::nullopt;
    const std::uint16_t bytes_per_sector = le16(sector + 11);
    const std::uint8_t sectors_per_cluster = sector[13];
    if (bytes_per_sector != 512 && bytes_per_sector != 4096) return std::nullopt;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
    // would pass that test, so it is refused separately.
    if (sectors_per_cluster == 0 || (sectors_per_cluster & (sectors_per_cluster - 1)) != 0) return std::nullopt;
    return NtfsBootSector{offset, std::uint64_t{bytes_per_sector} * sectors_per_cluster};
}

}  // namespace

BootSectors find_boot_sectors(ByteView examined, std::uint64_t block_offset) {
    return find_boot_sectors(examined, block_offset, 0, examined.size());
}

BootSectors find_boot_sectors(ByteView examined, std::uint64_t block_offset, std::size_t from, std::size_t to) {
    BootSectors found;
    // The start is rounded up to a sector: from 700 gives 1024, while 512 stays. A sector that
    // begins before `to` is read whole even if it ends after it, so adjoining ranges neither miss
    // nor repeat one.
    for (std::size_t pos = (from + kSector - 1) / kSector * kSector;
         pos < to && pos + kSector <= examined.size() && !(found.ntfs && found.exfat); pos += kSector) {
        const std::uint8_t* sector = examined.data() + pos;
        // Both OEM ids start with a capital letter at byte 3: most sectors
        // are passed over on that one byte.
        if (sector[3] == 'N' && !found.ntfs) found.ntfs = ntfs_boot_at(sector, block_offset + pos);
        if (sector[3] == 'E' && !found.exfat)
            found.exfat = fs::exfat::exfat_boot_layout(examined.subspan(pos, kSector), block_offset + pos);
    }
    return found;
}

std::optional<NtfsBootSector> find_ntfs_boot_sector(ByteView examined, std::uint64_t block_offset) {
    return find_boot_sectors(examined, block_offset).ntfs;
}

std::optional<ExfatBootSector> find_exfat_boot_sector(ByteView examined, std::uint64_t block_offset) {
    return find_boot_sectors(examined, block_offset).exfat;
}

}  // namespace quarno::engine
