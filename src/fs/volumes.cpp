#include "fs/volumes.hpp"

#include <set>
#include <tuple>

#include "fs/fat/fat32.hpp"
#include "fs/ntfs/ntfs.hpp"
#include "fs/partition_table.hpp"

namespace quarno::fs {
namespace {

// Where a volume's own structures lie on the source: for FAT32 its first FAT
// and its root folder, for NTFS its MFT. Two boot sectors that lead to the
// same places describe the same files, however differently they are written.
using VolumePlace = std::tuple<BootKind, std::uint64_t, std::uint64_t>;

std::optional<VolumePlace> volume_place(BootKind kind, ByteView boot, std::uint64_t start) {
    if (kind == BootKind::kFat32) {
        const auto layout = fat::fat32_layout(boot, start);
        if (!layout) return std::nullopt;
        return VolumePlace{kind, layout->fat_start, layout->cluster_place(layout->root_cluster)};
    }
    const auto geometry = ntfs::ntfs_boot_geometry(boot);
    if (!geometry) return std::nullopt;
    return VolumePlace{kind, start + geometry->mft_offset, geometry->record_size};
}

}  // namespace

std::vector<RecoveredEntry> discover_volumes(const source::DeviceSource& source, const WalkControl& control) {
    std::vector<RecoveredEntry> out;
    // A partition table can name the same volume many times over (crafted or
    // damaged: 132 entries pointing one sector apart at one FAT); its files
    // are listed once.
    std::set<VolumePlace> listed;
    for (const std::uint64_t start : volume_candidates(source)) {
        if (control.stopped()) break;
        const auto boot = source::read_at(source, start, 512);
        const ByteView sector(boot.bytes.data(), boot.bytes.size());
        const BootKind kind = classify_boot_sector(sector);
        if (kind == BootKind::kNone) continue;
        if (const auto place = volume_place(kind, sector, start); place && !listed.insert(*place).second) continue;
        std::vector<RecoveredEntry> found = kind == BootKind::kNtfs ? ntfs::ntfs_walk(source, start, control)
                                                                    : fat::fat32_walk(source, start, control);
        if (control.sink) {
            control.hand_over(found);
            continue;
        }
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return out;
}

}  // namespace quarno::fs
