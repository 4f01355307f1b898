// exFAT entry sets in raw bytes. A set is a File entry, its Stream Extension
// and its File Name entries, 32 bytes each; live sets use the types 0x85,
// 0xC0, 0xC1 and deleted ones the same types with the in-use bit (0x80) clear.
#include <array>

#include "core/text.hpp"
#include "fs/exfat/exfat.hpp"

namespace quarno::fs::exfat {

namespace {

constexpr std::size_t kEntry = 32;
constexpr std::uint8_t kFileLive = 0x85;
constexpr std::uint8_t kFileDeleted = 0x05;
constexpr std::uint8_t kStreamLive = 0xC0;
constexpr std::uint8_t kNameLive = 0xC1;
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kNoFatChain = 0x02;  // Stream Extension flags (byte 1)
constexpr std::uint64_t kMaxDataLength = 0xC7FFFFFFFULL;  // one byte less than 50 GiB
constexpr std::size_t kUnitsPerNameEntry = 15;
// The name length is one byte and a set holds at most 17 name entries, so
// the collected units always fit here.
constexpr std::size_t kMaxUnits = 255;

bool name_is_acceptable(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto d = static_cast<unsigned char>(name[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<ExfatSet> exfat_scan_sets(ByteView block, std::uint64_t heap_offset, std::uint64_t cluster_size) {
    return exfat_scan_sets(block, heap_offset, cluster_size, 0, block.size());
}

std::vector<ExfatSet> exfat_scan_sets(ByteView block, std::uint64_t heap_offset, std::uint64_t cluster_size,
                                      std::size_t from, std::size_t to) {
    std::vector<ExfatSet> sets;
    std::array<std::uint8_t, 2 * kMaxUnits> units;
    std::size_t i = (from + kEntry - 1) / kEntry * kEntry;
    while (i < to && block.size() >= 3 * kEntry && i <= block.size() - 3 * kEntry) {
        const std::uint8_t* file = block.data() + i;
        const std::uint8_t type = file[0];
        const std::size_t secondary = file[1];
        const std::uint8_t* stream = file + kEntry;
        const bool live = type == kFileLive;
        const std::size_t set_len = kEntry + kEntry * secondary;
        if ((type != kFileLive && type != kFileDeleted) || secondary < 2 || secondary > 18 || (file[4] & 0x10) ||
            stream[0] != (kStreamLive & (live ? 0xFF : ~kInUse)) || set_len > block.size() - i) {
            i += kEntry;
            continue;
        }
        const std::size_t name_len = stream[3];
        const std::uint32_t first_cluster = le32(stream + 20);
        const std::uint64_t data_len = le64(stream + 24);
        if (name_len == 0 || first_cluster < 2 || data_len < 1 || data_len > kMaxDataLength) {
            i += kEntry;
            continue;
        }
        const std::uint8_t name_type = live ? kNameLive : (kNameLive & ~kInUse);
        std::size_t collected = 0;
        bool names_ok = true;
        for (std::size_t s = 2; s <= secondary; ++s) {
            const std::uint8_t* entry = file + kEntry * s;
            if (entry[0] != name_type) {
                names_ok = false;
                break;
            }
            for (std::size_t u = 0; u < kUnitsPerNameEntry && collected < name_len; ++u) {
                const std::uint8_t* unit = entry + 2 + 2 * u;
                if (unit[0] == 0 && unit[1] == 0) break;
                units[2 * collected] = unit[0];
                units[2 * collected + 1] = unit[1];
                ++collected;
            }
        }
        if (!names_ok || collected != name_len) {
            i += kEntry;
            continue;
        }
        std::string name = utf16le_lossy(ByteView(units.data(), 2 * collected));
        if (!name_is_acceptable(name)) {
            i += kEntry;
            continue;
        }
        // The first cluster fits in 32 bits, but a huge assumed cluster size
        // could carry its place past 64 bits, where no source has bytes.
        std::uint64_t offset;
        if (__builtin_mul_overflow(std::uint64_t(first_cluster - 2), cluster_size, &offset) ||
            __builtin_add_overflow(offset, heap_offset, &offset)) {
            i += kEntry;
            continue;
        }
        ExfatSet set{RecoveredEntry{}, first_cluster, (stream[1] & kNoFatChain) != 0};
        RecoveredEntry& e = set.entry;
        e.ext = ext_of_name(name);
        e.name = std::move(name);
        // Every set's file shares one folder text.
        static const SharedText kLooseSets("/_exFAT");
        e.folder = kLooseSets;
        e.size = data_len;
        e.offset = offset;
        e.source_layer = "exFAT";
        e.status = live ? "active" : "deleted";
        sets.push_back(std::move(set));
        i += set_len;
    }
    return sets;
}

std::vector<RecoveredEntry> exfat_scan_entry_sets(ByteView block, std::uint64_t heap_offset,
                                                  std::uint64_t cluster_size) {
    std::vector<RecoveredEntry> entries;
    for (ExfatSet& set : exfat_scan_sets(block, heap_offset, cluster_size)) entries.push_back(std::move(set.entry));
    return entries;
}

}  // namespace quarno::fs::exfat
