#pragma once
// exFAT directory entry sets (File, Stream Extension, File Name entries) found
// anywhere in raw bytes, live or deleted, without walking the directory tree.
#include <cstdint>
#include <vector>

#include "core/endian.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs::exfat {

// The files of the valid entry sets in `block`, in block order, all in the
// folder "/_exFAT". `heap_offset` is the absolute offset of cluster 2 on the
// source. Every file is taken as contiguous: `size` bytes from `offset`, no
// runs. Never fails.
std::vector<RecoveredEntry> exfat_scan_entry_sets(ByteView block, std::uint64_t heap_offset,
                                                  std::uint64_t cluster_size);

}  // namespace quarno::fs::exfat
