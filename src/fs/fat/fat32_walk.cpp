// The volume walk: boot sector, FAT chains, directory tree, file runs.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>


#include "fs/entry/folder_text.hpp"
#include "fs/fat/fat32.hpp"

namespace quarno::fs::fat {
namespace {

constexpr std::uint32_t kChainLast = 0x0FFFFFF7;
constexpr std::size_t kMaxPendingDirs = 4096;

// A directory holds at most 65,536 entries (2 MiB); 256 clusters cover that
// once clusters are 8 KiB or larger. Smaller clusters get as many as the
// 2 MiB need, so that a big folder on a small-cluster volume is read whole.
// The byte cap keeps a hostile cluster size from asking for gigabytes: the
// largest real directory (256 clusters of 64 KiB) still fits.
constexpr std::uint64_t kDirMinClusters = 256;
constexpr std::uint64_t kDirMaxClusters = 4096;
constexpr std::uint64_t kDirEntriesBytes = 2u << 20;
constexpr std::uint64_t kDirMaxBytes = 16u << 20;
// Contiguous directory clusters are read together, up to this much at once.
constexpr std::uint64_t kDirReadBytes = 4u << 20;

std::optional<std::uint32_t> chain_value(std::uint32_t raw) {
    const std::uint32_t v = raw & 0x0FFFFFFF;
    if (v < 2 || v > kChainLast) return std::nullopt;
    return v;
}

// Clusters met, as bits in blocks of 4096 clusters created on
// first use: constant-time answers for chains of any shape, memory only for
// the stretches a chain visits, and a reset that forgets the blocks.
class MetClusters {
public:
    void reset() {
        blocks_.clear();
        last_block_ = nullptr;
        last_index_ = ~std::uint32_t{0};
    }
    // True when the cluster was new.
    bool insert(std::uint32_t c) {
        const std::uint32_t index = c >> 12;
        if (index != last_index_) {
            last_block_ = &blocks_[index];
            last_index_ = index;
        }
        std::uint64_t& word = (*last_block_)[(c >> 6) & 63];
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        if (word & bit) return false;
        word |= bit;
        return true;
    }

private:
    using Block = std::array<std::uint64_t, 64>;
    std::unordered_map<std::uint32_t, Block> blocks_;
    Block* last_block_ = nullptr;
    std::uint32_t last_index_ = ~std::uint32_t{0};
};

// A live file's chain is followed at most this many steps between two looks
// at the stop flag.
constexpr std::uint32_t kStepsPerPoll = 1 << 16;
// Files listed between two looks at the stop flag, and between two hand-overs
// of the entries found to the control's sink.
constexpr std::uint32_t kFilesPerPoll = 1024;
constexpr std::size_t kFilesPerSlice = 4096;

struct Walker {
    const source::DeviceSource& src;
    Fat32Layout layout;
    const WalkControl& control;
    FatTable fat;
    // Every cluster is read as a directory at most once per volume, and is
    // part of at most one file's chain: folders whose chains run into each
    // other, and files cross-linked onto one chain, cost the volume's size
    // once instead of once per folder or file that reaches them.
    MetClusters dir_clusters;
    MetClusters file_clusters;
    // Clusters from this one on lie past the source's end: a chain that
    // reaches one has left the volume.
    std::uint64_t end_cluster;
    PollEvery poll{kStepsPerPoll};
    PollEvery file_poll{kFilesPerPoll};
    bool stopped = false;
    // The clusters of the directory read last, in chain order: where each of
    // its entries lies on the source.
    std::vector<std::uint32_t> dir_chain;
    std::vector<RecoveredEntry> entries;

    Walker(const source::DeviceSource& s, const Fat32Layout& l, const WalkControl& c)
        : src(s), layout(l), control(c), fat(s, l.fat_start), end_cluster(first_cluster_past(s.size, l)) {}

    static std::uint64_t first_cluster_past(std::uint64_t size, const Fat32Layout& l) {
        if (size <= l.data_start) return 2;
        return 2 + (size - l.data_start + l.cluster_size - 1) / l.cluster_size;
    }

    bool on_source(std::uint32_t c) const { return c >= 2 && c < end_cluster; }

    // The directory's clusters joined in chain order, bounded as described
    // above; a cluster that reads nothing (past the source's end) ends it.
    std::vector<std::uint8_t> read_directory(std::uint32_t first) {
        const std::uint64_t cs = layout.cluster_size;
        const std::uint64_t max_clusters =
            std::max(kDirMinClusters, std::min(kDirMaxClusters, kDirEntriesBytes / cs));
        std::vector<std::uint32_t>& chain = dir_chain;
        chain.clear();
        std::uint32_t c = first;
        while (chain.size() < max_clusters && static_cast<std::uint64_t>(chain.size()) * cs < kDirMaxBytes) {
            // A cluster read before belongs to a folder listed already
            // (or to this one, for a chain that loops).
            if (!on_source(c) || !dir_clusters.insert(c)) break;
            chain.push_back(c);
            const auto next = fat.next(c);
            if (!next) break;
            c = *next;
        }

        std::vector<std::uint8_t> buffer;
        std::size_t i = 0;
        while (i < chain.size()) {
            std::size_t j = i + 1;
            while (j < chain.size() && chain[j] == chain[j - 1] + 1 && (j - i + 1) * cs <= kDirReadBytes) ++j;
            const std::uint64_t want = std::min<std::uint64_t>((j - i) * cs, kDirMaxBytes - buffer.size());
            auto got = source::read_at(src, layout.cluster_place(chain[i]), want);
            buffer.insert(buffer.end(), got.bytes.begin(), got.bytes.end());
            // Only the source's end shortens a read: every later cluster
            // of this group, and the next group's first, would read nothing.
            if (got.bytes.size() < want || buffer.size() >= kDirMaxBytes) break;
            i = j;
        }
        return buffer;
    }

    // The runs of a live file, merged where clusters are adjacent and never
    // longer in total than its size. The chain ends where it leaves the
    // source and at a cluster that an earlier file's chain (or this one)
    // already holds: cross-linked files keep what they share with the first
    // file only as far as their own first cluster.
    std::vector<ByteRun> live_runs(std::uint32_t first, std::uint64_t size) {
        std::vector<ByteRun> runs;
        const std::uint64_t cs = layout.cluster_size;
        file_clusters.insert(first);
        std::uint64_t owed = size;
        std::uint32_t c = first;
        for (;;) {
            const std::uint64_t place = layout.cluster_place(c);
            const std::uint64_t amount = std::min(owed, cs);
            if (!runs.empty() && runs.back().offset + runs.back().length == place) {
                runs.back().length += amount;
            } else {
                runs.push_back({place, amount});
            }
            owed -= amount;
            if (owed == 0) break;
            if (poll.due() && control.stopped()) {
                stopped = true;
                break;
            }
            const auto next = fat.next(c);
            if (!next || !on_source(*next) || !file_clusters.insert(*next)) break;
            c = *next;
        }
        return runs;
    }

    void add_file(const FatDirEntry& d, const SharedText& folder) {
        // Past the ceiling nothing more is kept; the rest is only counted.
        if (control.budget && control.budget->exhausted()) {
            control.budget->drop();
            return;
        }
        RecoveredEntry e;
        e.name = d.name;
        e.folder = folder;
        e.ext = ext_of_name(d.name);
        e.size = d.size;
        e.offset = layout.cluster_place(d.first_cluster);
        // A deleted file's FAT entries are free, so its chain is gone: its
        // clusters are taken as consecutive.
        e.runs = d.deleted ? std::vector<ByteRun>{{e.offset, e.size}} : live_runs(d.first_cluster, d.size);
        e.source_layer = "FAT32";
        e.status = d.deleted ? "deleted" : "active";
        e.modified = fat_modified(d.write_date, d.write_time);
        e.runs.shrink_to_fit();
        if (control.admit(e)) entries.push_back(std::move(e));
        control.hand_over(entries, kFilesPerSlice);
    }

    // The absolute place of the directory entry at byte `pos` of the
    // directory read last.
    std::uint64_t entry_place(std::size_t pos) const {
        const std::uint64_t cs = layout.cluster_size;
        return layout.cluster_place(dir_chain[pos / cs]) + pos % cs;
    }

    void run() {
        std::vector<std::pair<std::uint32_t, std::string>> pending{{layout.root_cluster, "/"}};
        while (!pending.empty() && !stopped) {
            if (control.stopped()) return;
            auto [cluster, path] = std::move(pending.back());
            pending.pop_back();
            // A directory reached twice (two entries naming it, a loop back
            // to an ancestor, or a chain into another folder's clusters) is
            // walked once, under the first path popped.
            const auto buffer = read_directory(cluster);
            if (buffer.empty()) continue;
            // One copy of the path for all the folder's files, charged once.
            const SharedText folder(path);
            if (control.budget) control.budget->add(folder.size());
            std::vector<std::size_t> positions;
            const auto dir = parse_fat_directory(ByteView(buffer.data(), buffer.size()), positions);
            for (std::size_t k = 0; k < dir.size(); ++k) {
                const FatDirEntry& d = dir[k];
                if (d.directory) {
                    if (d.first_cluster < 2 || pending.size() >= kMaxPendingDirs) continue;
                    // Deleted folders are walked too; their chains usually
                    // stop after the first cluster since the FAT entries are free.
                    pending.emplace_back(d.first_cluster, child_folder(path, d.name));
                    continue;
                }
                if (d.size == 0 || d.first_cluster < 2) continue;
                if (layout.cluster_place(d.first_cluster) >= src.size) continue;
                // An entry that another volume (or path) over the same
                // clusters listed already is that volume's file.
                if (!control.claim(entry_place(positions[k]))) continue;
                add_file(d, folder);
                if (file_poll.due() && control.stopped()) stopped = true;
                if (stopped) return;
            }
        }
    }
};

}  // namespace

std::optional<Fat32Layout> fat32_layout(ByteView boot, std::uint64_t volume_start) {
    if (boot.size() < 48) return std::nullopt;
    const std::uint64_t bytes_per_sector = le16(boot.data() + 11);
    const std::uint64_t sectors_per_cluster = boot[13];
    const std::uint64_t reserved = le16(boot.data() + 14);
    const std::uint64_t fats = boot[16];
    const std::uint64_t sectors_per_fat = le32(boot.data() + 36);
    const std::uint32_t root = le32(boot.data() + 44);
    if (bytes_per_sector == 0 || sectors_per_cluster == 0 || sectors_per_fat == 0 || root < 2) return std::nullopt;
    Fat32Layout l;
    l.volume_start = volume_start;
    l.fat_start = volume_start + reserved * bytes_per_sector;
    l.data_start = l.fat_start + fats * bytes_per_sector * sectors_per_fat;
    l.cluster_size = bytes_per_sector * sectors_per_cluster;
    l.root_cluster = root;
    return l;
}

std::optional<std::uint32_t> fat32_next_cluster(const source::DeviceSource& source, std::uint64_t fat_start,
                                                std::uint32_t cluster) {
    const auto got = source::read_at(source, fat_start + 4 * static_cast<std::uint64_t>(cluster), 4);
    if (got.bytes.size() < 4) return std::nullopt;
    return chain_value(le32(got.bytes.data()));
}

const FatTable::Piece& FatTable::piece(std::uint64_t index) {
    ++clock_;
    if (index == last_index_ && last_piece_) {
        last_piece_->last_use = clock_;
        return *last_piece_;
    }
    auto it = pieces_.find(index);
    if (it == pieces_.end()) {
        if (pieces_.size() >= kMaxPieces) {
            auto oldest = std::min_element(pieces_.begin(), pieces_.end(), [](const auto& a, const auto& b) {
                return a.second.last_use < b.second.last_use;
            });
            pieces_.erase(oldest);
            last_piece_ = nullptr;
        }
        Piece p;
        p.bytes = source::read_at(source_, fat_start_ + index * kPieceBytes, kPieceBytes).bytes;
        it = pieces_.emplace(index, std::move(p)).first;
    }
    it->second.last_use = clock_;
    last_index_ = index;
    last_piece_ = &it->second;
    return it->second;
}

std::optional<std::uint32_t> FatTable::next(std::uint32_t cluster) {
    const std::uint64_t at = 4 * static_cast<std::uint64_t>(cluster);
    const Piece& p = piece(at / kPieceBytes);
    const std::uint64_t pos = at % kPieceBytes;
    // Pieces are multiples of 4 bytes from the FAT's start, so an entry never
    // straddles two; one cut by the source's end is not there.
    if (pos + 4 > p.bytes.size()) return std::nullopt;
    return chain_value(le32(p.bytes.data() + pos));
}

std::vector<RecoveredEntry> fat32_walk(const source::DeviceSource& source, std::uint64_t start,
                                       const WalkControl& control) {
    const auto boot = source::read_at(source, start, 512);
    const auto layout = fat32_layout(ByteView(boot.bytes.data(), boot.bytes.size()), start);
    if (!layout) return {};
    Walker walker(source, *layout, control);
    walker.run();
    return std::move(walker.entries);
}

}  // namespace quarno::fs::fat
