#pragma once
// FAT32: the boot sector's layout, cluster chains through the first FAT, the
// directory-entry parser and the walk that lists every file of a volume, live
// and deleted, as found-file records of the layer "FAT32".
//
// The parsers work on bytes only (span in, result out) and never read outside
// their span; only FatTable, fat32_next_cluster and fat32_walk read the
// source, always through read_at. Nothing here fails: damaged structures,
// cycles and unreadable sectors only make the results shorter.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/endian.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "fs/entry/walk_control.hpp"
#include "source/device_source.hpp"

namespace quarno::fs::fat {

inline constexpr std::size_t kDirEntrySize = 32;
inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;

// One regular (non long-name, non label) directory entry, named.
struct FatDirEntry {
    std::string name;               // long name when one was collected, else the 8.3 name
    std::uint32_t first_cluster = 0;  // high word * 65536 + low word
    std::uint32_t size = 0;
    std::uint16_t write_time = 0;
    std::uint16_t write_date = 0;
    bool directory = false;
    bool deleted = false;  // the first name byte is 0xE5
    bool operator==(const FatDirEntry&) const = default;
};

// The 8.3 name of a 32-byte entry: base and extension decoded as UTF-8 (U+FFFD
// for bad bytes) with trailing white space removed, joined by '.' when the
// extension is not empty. A deleted entry's lost first byte shows as '_'.
// Case flags and the 0x05 lead-byte convention are not applied. Bytes missing
// from a shorter span count as absent.
std::string fat_short_name(ByteView entry, bool deleted);

// "YYYY-MM-DD hh:mm:ss" from a last-write date and time word; nothing when the
// date word is 0, the day is 0 or the month is not 1 to 12. The time fields
// are taken as they are (an hour of 31 shows as 31).
std::optional<std::string> fat_modified(std::uint16_t date, std::uint16_t time);

// Parses the bytes of one directory (its clusters joined, in chain order):
// 32-byte entries up to the first whose first byte is 0x00 (a partial entry at
// the end is ignored). Long-name pieces are joined onto the next regular
// entry; volume labels drop them; entries named "", "." and ".." are left out.
std::vector<FatDirEntry> parse_fat_directory(ByteView bytes);
// The same, also giving each entry's byte position in `bytes` (that of its
// regular 32-byte entry, after any long-name pieces) in `positions`.
std::vector<FatDirEntry> parse_fat_directory(ByteView bytes, std::vector<std::size_t>& positions);

// Where a volume's structures lie, from its boot sector.
struct Fat32Layout {
    std::uint64_t volume_start = 0;
    std::uint64_t fat_start = 0;     // absolute; only the first FAT is used
    std::uint64_t data_start = 0;    // absolute place of cluster 2
    std::uint64_t cluster_size = 0;  // bytes
    std::uint32_t root_cluster = 0;

    std::uint64_t cluster_place(std::uint32_t n) const {
        return data_start + (static_cast<std::uint64_t>(n) - 2) * cluster_size;
    }
};

// Nothing when the sector holds fewer than 48 bytes, or bytes per sector,
// sectors per cluster or sectors per FAT is 0, or the root cluster is below 2.
std::optional<Fat32Layout> fat32_layout(ByteView boot_sector, std::uint64_t volume_start);

// The cluster after `cluster` in its chain, from the 4-byte FAT entry (low 28
// bits); nothing when the value is not 2..0x0FFFFFF7 or the entry cannot be
// read whole. One small read per call: walks use FatTable instead.
std::optional<std::uint32_t> fat32_next_cluster(const source::DeviceSource& source, std::uint64_t fat_start,
                                                std::uint32_t cluster);

// The same answers as fat32_next_cluster, served from pieces of the FAT read
// 1 MiB at a time and kept (up to 64 MiB, least recently used dropped first),
// so that a walk costs a few large reads instead of one per cluster.
// Belongs to one thread.
class FatTable {
public:
    FatTable(const source::DeviceSource& source, std::uint64_t fat_start) : source_(source), fat_start_(fat_start) {}
    std::optional<std::uint32_t> next(std::uint32_t cluster);

    static constexpr std::uint64_t kPieceBytes = 1 << 20;
    static constexpr std::size_t kMaxPieces = 64;

private:
    struct Piece {
        std::vector<std::uint8_t> bytes;  // shorter near the source's end
        std::uint64_t last_use = 0;
    };
    const Piece& piece(std::uint64_t index);

    const source::DeviceSource& source_;
    std::uint64_t fat_start_;
    std::unordered_map<std::uint64_t, Piece> pieces_;
    std::uint64_t clock_ = 0;
    std::uint64_t last_index_ = ~std::uint64_t{0};
    Piece* last_piece_ = nullptr;
};

// Every file of the FAT32 volume at `start` (an absolute offset on the
// source): live files with the byte runs of their cluster chains, deleted
// files as one run of their size from their first cluster. Never fails.
//
// Bounded by the volume, whatever its tables say: each cluster is read as a
// directory at most once and followed in at most one file's chain (a cluster
// that an earlier file holds ends a later, cross-linked chain), and chains end
// where they leave the source. The walk ends early, with what it has, when
// the control's stop flag is set; entries past its budget are dropped.
std::vector<RecoveredEntry> fat32_walk(const source::DeviceSource& source, std::uint64_t start,
                                       const WalkControl& control = {});

}  // namespace quarno::fs::fat
