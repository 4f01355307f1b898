/*
 * Turns raw sectors into byte offsets where a volume may begin, and sorts a boot sector into NTFS,
 * FAT32 or neither. volume_candidates drives the table parsers: it reads sector 0 and the GPT
 * header, passes the bytes on, and merges the starts they return behind offset 0. The parsers keep
 * no state and read nothing themselves, so their bounds checks rest on the length of the view they
 * are given. In both tables an entry is dropped when its start is zero or not before the end of
 * the source.
 */
#include "fs/partition_table.hpp"

#include <algorithm>
#include <cstring>

namespace quarno::fs {
namespace {

// Four 16-byte entries fill bytes 446 to 509, right up to the boot mark at 510.
constexpr std::size_t kMbrEntries = 446;
constexpr std::size_t kGptEntryUsed = 40;  // type GUID (0-15) .. first LBA (32-39)
// A partition array up to this size is read in one piece; a header declaring
// huge entries is read entry by entry instead, 40 bytes each, so that a
// hostile entry size cannot make us allocate gigabytes.
constexpr std::uint64_t kGptWholeArrayLimit = 4u << 20;

// The size test comes first, so a short view never reaches the two indexed reads.
bool has_boot_mark(ByteView s) { return s.size() >= 512 && s[510] == 0x55 && s[511] == 0xAA; }

// v & (v - 1) clears the lowest set bit: 512 & 511 is 0, while 768 & 767 leaves 512. Zero needs
// its own test because it would pass too.
bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A linear search keeps the order of discovery and is cheap here: at most 1 + 4 + 128 starts.
void add_unique(std::vector<std::uint64_t>& list, std::uint64_t v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// The start of one GPT entry (at least 40 bytes), or nothing for an empty or
// unusable one.
std::optional<std::uint64_t> gpt_entry_start(const std::uint8_t* e, std::uint64_t source_size) {
    if (std::all_of(e, e + 16, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    const std::uint64_t lba = le64(e + 32);
    // Anything above this would wrap when multiplied and is past any source.
    if (lba == 0 || lba >= (~std::uint64_t{0}) / kTableSector) return std::nullopt;
    const std::uint64_t start = lba * kTableSector;
    if (start >= source_size) return std::nullopt;
    return start;
}

}  // namespace

std::vector<std::uint64_t> mbr_partition_starts(ByteView sector0, std::uint64_t source_size) {
    std::vector<std::uint64_t> out;
    if (sector0.size() != 512 || !has_boot_mark(sector0)) return out;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::uint8_t* e = sector0.data() + kMbrEntries + 16 * k;
        // Held in 64 bits so that the multiplication by 512 below cannot wrap, even for
        // 0xFFFFFFFF.
        const std::uint64_t lba = le32(e + 8);
        if (e[4] == 0 || lba == 0 || lba * kTableSector >= source_size) continue;
        add_unique(out, lba * kTableSector);
    }
    return out;
}

std::optional<GptArrayShape> gpt_array_shape(ByteView header) {
    if (header.size() < 88 || std::memcmp(header.data(), "EFI PART", 8) != 0) return std::nullopt;
    GptArrayShape shape;
    shape.count = std::min<std::uint64_t>(le32(header.data() + 80), kGptMaxEntries);
    const std::uint64_t declared = le32(header.data() + 84);
    // A declared 0 or 64 becomes 128, so the 40 bytes that are used always fit inside one entry.
    shape.entry_size = declared > kGptMinEntrySize ? declared : kGptMinEntrySize;
    return shape;
}

std::vector<std::uint64_t> gpt_partition_starts(ByteView array, const GptArrayShape& shape,
                                                std::uint64_t source_size) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = 0; i < shape.count; ++i) {
        const std::uint64_t at = i * shape.entry_size;
        // Later entries lie further on, so the first that does not fit ends the loop. With 512
        // bytes and 128-byte entries, entry 3 needs 424 bytes and is read; entry 4 needs 552 and
        // stops it.
        if (at + kGptEntryUsed > array.size()) break;
        if (auto start = gpt_entry_start(array.data() + at, source_size)) add_unique(out, *start);
    }
    return out;
}

std::vector<std::uint64_t> volume_candidates(const source::DeviceSource& source) {
    std::vector<std::uint64_t> list{0};

    const auto mbr = source::read_at(source, 0, kTableSector);
    for (const std::uint64_t s : mbr_partition_starts(ByteView(mbr.bytes.data(), mbr.bytes.size()), source.size))
        add_unique(list, s);

    const auto header = source::read_at(source, kTableSector, kTableSector);
    const auto shape = gpt_array_shape(ByteView(header.bytes.data(), header.bytes.size()));
    if (!shape || shape->count == 0) return list;
    const std::uint64_t array_at = 2 * kTableSector;
    // Cannot overflow: at most 128 entries times a 32-bit size. The limit is met exactly at 128
    // entries of 32768 bytes.
    const std::uint64_t total = shape->count * shape->entry_size;
    if (total <= kGptWholeArrayLimit) {
        const auto array = source::read_at(source, array_at, total);
        for (const std::uint64_t s :
             gpt_partition_starts(ByteView(array.bytes.data(), array.bytes.size()), *shape, source.size))
            add_unique(list, s);
        return list;
    }
    // Same entries as reading the whole array: an entry counts while its
    // first 40 bytes lie inside the source.
    for (std::uint64_t i = 0; i < shape->count; ++i) {
        const auto entry = source::read_at(source, array_at + i * shape->entry_size, kGptEntryUsed);
        if (entry.bytes.size() < kGptEntryUsed) break;
        if (auto start = gpt_entry_start(entry.bytes.data(), source.size)) add_unique(list, *start);
    }
    return list;
}

BootKind classify_boot_sector(ByteView s) {
    if (s.size() < 512) return BootKind::kNone;
    // Tested before the boot mark, so an NTFS sector is recognised even when its last two bytes
    // are damaged.
    if (std::memcmp(s.data() + 3, "NTFS    ", 8) == 0) return BootKind::kNtfs;
    if (!has_boot_mark(s)) return BootKind::kNone;
    const std::uint64_t bytes_per_sector = le16(s.data() + 11);
    const std::uint64_t sectors_per_cluster = s[13];
    if (!power_of_two(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > 4096) return BootKind::kNone;
    if (!power_of_two(sectors_per_cluster) || s[16] == 0 || le32(s.data() + 36) == 0) return BootKind::kNone;
    const bool fat32_text = std::memcmp(s.data() + 82, "FAT32", 5) == 0;
    const bool jump = s[0] == 0xE9 || s[0] == 0xEB;
    // The || binds tighter than the ?:, so either sign is enough for FAT32.
    return fat32_text || jump ? BootKind::kFat32 : BootKind::kNone;
}

}  // namespace quarno::fs
