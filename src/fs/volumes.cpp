#include "fs/volumes.hpp"

#include "fs/fat/fat32.hpp"
#include "fs/ntfs/ntfs.hpp"
#include "fs/partition_table.hpp"

namespace quarno::fs {

std::vector<RecoveredEntry> discover_volumes(const source::DeviceSource& source) {
    std::vector<RecoveredEntry> out;
    for (const std::uint64_t start : volume_candidates(source)) {
        const auto boot = source::read_at(source, start, 512);
        std::vector<RecoveredEntry> found;
        switch (classify_boot_sector(ByteView(boot.bytes.data(), boot.bytes.size()))) {
            case BootKind::kNtfs: found = ntfs::ntfs_walk(source, start); break;
            case BootKind::kFat32: found = fat::fat32_walk(source, start); break;
            case BootKind::kNone: continue;
        }
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return out;
}

}  // namespace quarno::fs
