#include "fs/exfat/exfat.hpp"

namespace quarno::fs::exfat {

std::vector<RecoveredEntry> exfat_scan_entry_sets(ByteView, std::uint64_t, std::uint64_t) { return {}; }

}  // namespace quarno::fs::exfat
