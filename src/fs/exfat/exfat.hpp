#pragma once
// exFAT directory entry sets (File, Stream Extension, File Name entries) found
// anywhere in raw bytes, live or deleted, without walking the directory tree;
// and the cluster chains of the FAT that a volume's boot sector points to.
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/endian.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::fs::exfat {

// One valid set as the scanner met it: the file's record, and what following
// its clusters through the FAT needs. The scanner itself reads nothing.
struct ExfatSet {
    RecoveredEntry entry;
    std::uint32_t first_cluster = 0;
    // Bit 1 of the Stream Extension's flags: the clusters are contiguous and
    // the FAT holds no chain for them. Clear, the FAT holds the chain.
    bool no_fat_chain = false;
};

// The valid entry sets in `block`, in block order, all in the folder
// "/_exFAT". `heap_offset` is the absolute offset of cluster 2 on the source.
// Every file is placed as contiguous: `size` bytes from `offset`, no runs.
// Never fails.
std::vector<ExfatSet> exfat_scan_sets(ByteView block, std::uint64_t heap_offset, std::uint64_t cluster_size);

// The sets that begin at 32-byte steps within [from, to) of `block` (a set
// may end past `to`). Scanning a block in consecutive ranges gives exactly
// what one scan of it gives: the entries inside a valid set are stream and
// name entries, which never start a set, so skipping them or not is the same.
std::vector<ExfatSet> exfat_scan_sets(ByteView block, std::uint64_t heap_offset, std::uint64_t cluster_size,
                                      std::size_t from, std::size_t to);

// The records of exfat_scan_sets alone.
std::vector<RecoveredEntry> exfat_scan_entry_sets(ByteView block, std::uint64_t heap_offset,
                                                  std::uint64_t cluster_size);

// Where one volume's FAT and cluster heap lie, from its boot sector.
struct ExfatLayout {
    std::uint64_t heap_offset = 0;   // absolute place of cluster 2
    std::uint64_t cluster_size = 0;  // bytes
    std::uint64_t fat_offset = 0;    // absolute place of the first FAT
    std::uint64_t fat_entries = 0;   // 4-byte entries that the FAT's sectors hold
    bool operator==(const ExfatLayout&) const = default;
};

// The layout of the boot sector in `sector` (at least 512 bytes) whose first
// byte lies at `offset` on the source: nothing unless bytes 3 to 10 are
// "EXFAT   ", the bytes-per-sector shift is 9 to 12 and the sectors-per-
// cluster shift at most 25.
std::optional<ExfatLayout> exfat_boot_layout(ByteView sector, std::uint64_t offset);

// Follows files' cluster chains through one volume's first FAT, read through
// read_at a piece at a time. Belongs to one thread.
class ExfatChains {
public:
    ExfatChains(const source::DeviceSource& source, const ExfatLayout& layout);

    // The byte runs of a file of `size` bytes whose chain starts at `first`:
    // the clusters in chain order, adjacent ones merged, the last cut at
    // `size`. Nothing when the chain breaks before `size` is covered (a free
    // or bad entry, an end mark, a cluster outside the FAT, a cluster met
    // twice, an unreadable entry), and nothing once this volume's budget of
    // chain steps (twice the clusters the source can hold) is spent, so that
    // damaged sets naming one long chain over and over cost a bounded time.
    std::optional<std::vector<ByteRun>> runs(std::uint32_t first, std::uint64_t size);

    const ExfatLayout& layout() const { return layout_; }

private:
    std::optional<std::uint32_t> fat_entry(std::uint32_t cluster);

    const source::DeviceSource& source_;
    ExfatLayout layout_;
    std::uint64_t steps_left_;
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> pieces_;
};

}  // namespace quarno::fs::exfat
