/*
 * A two-argument ntfs_walk that ignores its arguments and returns no entries.
 */
#include "fs/ntfs/ntfs.hpp"

namespace quarno::fs::ntfs {

std::vector<RecoveredEntry> ntfs_walk(const source::DeviceSource&, std::uint64_t) { return {}; }

}  // namespace quarno::fs::ntfs
