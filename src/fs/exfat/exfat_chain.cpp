// Boot sector layout and FAT chains of an exFAT volume. FAT entries are
// 32-bit: 0 is free, 0xFFFFFFF7 bad, 0xFFFFFFF8 and above end a chain, and
// any other value names the next cluster.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "fs/exfat/exfat.hpp"

namespace quarno::fs::exfat {
namespace {

constexpr std::uint32_t kFirstCluster = 2;
constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
// The FAT is read this much at a time; a few pieces cover the FAT of a
// volume of many gigabytes, and every piece is dropped once this many are kept.
constexpr std::uint64_t kPieceBytes = 64 * 1024;
constexpr std::size_t kMaxPieces = 64;

std::optional<std::uint64_t> sectors_after(std::uint64_t offset, std::uint32_t sectors, unsigned shift) {
    std::uint64_t place;
    if (__builtin_add_overflow(offset, std::uint64_t{sectors} << shift, &place)) return std::nullopt;
    return place;
}

}  // namespace

std::optional<ExfatLayout> exfat_boot_layout(ByteView sector, std::uint64_t offset) {
    if (sector.size() < 512 || std::memcmp(sector.data() + 3, "EXFAT   ", 8) != 0) return std::nullopt;
    const unsigned bytes_shift = sector[108];
    const unsigned cluster_shift = sector[109];
    if (bytes_shift < 9 || bytes_shift > 12 || cluster_shift > 25) return std::nullopt;
    const auto fat = sectors_after(offset, le32(sector.data() + 80), bytes_shift);
    const auto heap = sectors_after(offset, le32(sector.data() + 88), bytes_shift);
    if (!fat || !heap) return std::nullopt;
    ExfatLayout layout;
    layout.heap_offset = *heap;
    layout.cluster_size = std::uint64_t{1} << (bytes_shift + cluster_shift);
    layout.fat_offset = *fat;
    layout.fat_entries = (std::uint64_t{le32(sector.data() + 84)} << bytes_shift) / 4;
    return layout;
}

ExfatChains::ExfatChains(const source::DeviceSource& source, const ExfatLayout& layout)
    : source_(source), layout_(layout) {
    const std::uint64_t on_source =
        source.size > layout.heap_offset ? (source.size - layout.heap_offset) / layout.cluster_size + 1 : 0;
    steps_left_ = 2 * std::min(layout.fat_entries, on_source);
}

std::optional<std::uint32_t> ExfatChains::fat_entry(std::uint32_t cluster) {
    const std::uint64_t at = 4 * std::uint64_t{cluster};
    const std::uint64_t index = at / kPieceBytes;
    auto it = pieces_.find(index);
    if (it == pieces_.end()) {
        if (pieces_.size() >= kMaxPieces) pieces_.clear();
        it = pieces_.emplace(index, source::read_at(source_, layout_.fat_offset + index * kPieceBytes, kPieceBytes).bytes)
                 .first;
    }
    // Pieces begin on 4-byte boundaries of the FAT, so an entry is never split;
    // one cut by the source's end is not there.
    const std::uint64_t pos = at % kPieceBytes;
    if (pos + 4 > it->second.size()) return std::nullopt;
    return le32(it->second.data() + pos);
}

std::optional<std::vector<ByteRun>> ExfatChains::runs(std::uint32_t first, std::uint64_t size) {
    const std::uint64_t cs = layout_.cluster_size;
    if (size == 0) return std::nullopt;
    const std::uint64_t clusters = size / cs + (size % cs != 0);
    if (clusters > steps_left_) return std::nullopt;

    std::vector<ByteRun> runs;
    // The stretches of adjacent clusters met so far (first -> last), to tell a
    // chain that comes back on itself.
    std::map<std::uint32_t, std::uint32_t> stretches;
    std::uint32_t stretch = 0;
    std::uint64_t owed = size;
    std::uint32_t c = first;
    for (;;) {
        if (c < kFirstCluster || c >= layout_.fat_entries) return std::nullopt;
        --steps_left_;
        const std::uint64_t amount = std::min(owed, cs);
        if (!runs.empty() && c == stretches[stretch] + 1) {
            // Stretches never overlap, so only one that begins here could hold c.
            if (stretches.contains(c)) return std::nullopt;
            stretches[stretch] = c;
            runs.back().length += amount;
        } else {
            const auto after = stretches.upper_bound(c);
            if (after != stretches.begin() && std::prev(after)->second >= c) return std::nullopt;
            std::uint64_t place;
            if (__builtin_mul_overflow(std::uint64_t{c - kFirstCluster}, cs, &place) ||
                __builtin_add_overflow(place, layout_.heap_offset, &place))
                return std::nullopt;
            stretches.emplace(c, c);
            stretch = c;
            runs.push_back({place, amount});
        }
        owed -= amount;
        if (owed == 0) return runs;
        const auto next = fat_entry(c);
        if (!next || *next < kFirstCluster || *next >= kBadCluster) return std::nullopt;
        c = *next;
    }
}

}  // namespace quarno::fs::exfat
