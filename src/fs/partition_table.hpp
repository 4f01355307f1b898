#pragma once
// Where volumes may begin on a source: offset 0, then the partitions of an MBR
// table and of a GPT table, and what kind of boot sector lies at each.
//
// Partition tables give sector numbers; they are always taken as 512-byte
// sectors, whatever sector size the source reports. The parsers work on
// bytes only; volume_candidates reads through read_at and never fails.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/endian.hpp"
#include "source/device_source.hpp"

namespace quarno::fs {

inline constexpr std::uint64_t kTableSector = 512;
inline constexpr std::uint64_t kGptMaxEntries = 128;
inline constexpr std::uint64_t kGptMinEntrySize = 128;

// Starts of the MBR's partitions in table order: entries with a non-zero type
// and first sector whose start lies before `source_size`. Nothing unless the
// sector is exactly 512 bytes ending in 0x55 0xAA. Types are not interpreted:
// an extended partition is probed like any other, a GPT disk's protective
// entry gives 512.
std::vector<std::uint64_t> mbr_partition_starts(ByteView sector0, std::uint64_t source_size);

// The partition array's shape from a GPT header (the sector at byte 512):
// nothing unless it holds at least 88 bytes beginning "EFI PART". At most 128
// entries; an entry size up to 128 (0 included) counts as 128.
struct GptArrayShape {
    std::uint64_t count = 0;
    std::uint64_t entry_size = 0;
};
std::optional<GptArrayShape> gpt_array_shape(ByteView header);

// Starts of the GPT partitions from the array bytes that were read (taken
// from byte 1024, the sector after the header): entries in order while
// index * entry size + 40 lies inside `array`; empty type GUIDs and starts of
// 0 or not before `source_size` are skipped.
std::vector<std::uint64_t> gpt_partition_starts(ByteView array, const GptArrayShape& shape,
                                                std::uint64_t source_size);

// Offset 0, then the MBR's and the GPT's partition starts, without repeats,
// in the order found.
std::vector<std::uint64_t> volume_candidates(const source::DeviceSource& source);

enum class BootKind { kNone, kNtfs, kFat32 };

// What a volume's first 512 bytes are: NTFS when bytes 3-10 read "NTFS    "
// (the NTFS reader checks the rest); FAT32 when it ends in 0x55 0xAA, bytes
// per sector is a power of two from 512 to 4096, sectors per cluster a power
// of two, the number of FATs and the sectors per FAT are not 0, and it reads
// "FAT32" at byte 82 or begins with a jump (0xE9 or 0xEB). A sector shorter
// than 512 bytes is nothing.
BootKind classify_boot_sector(ByteView sector);

}  // namespace quarno::fs
