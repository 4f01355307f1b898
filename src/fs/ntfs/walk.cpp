// The walk of one NTFS volume: boot sector, then the MFT in blocks of 256
// records, then a folder path for every file from its parent references.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include "fs/entry/folder_text.hpp"
#include "fs/ntfs/ntfs.hpp"
#include "fs/ntfs/ntfs_internal.hpp"

namespace quarno::fs::ntfs {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kRecordsPerBlock = 256;
constexpr std::uint64_t kMaxBlocks = 64;
constexpr std::uint64_t kRootRecord = 5;
constexpr int kMaxPathLookups = 32;

bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

// Where the MFT's bytes lie: stretches in table order, without gaps.
using MftMap = std::vector<detail::Extent>;

// The MFT describes itself in its first record. Following that run list finds
// the records of a table that grew in pieces; when the first record cannot
// vouch for itself (damaged, or its data does not start where the boot sector
// says the table starts) the table is taken as one stretch from its start.
MftMap map_mft(const source::DeviceSource& src, std::uint64_t volume_start, std::uint64_t mft_start,
               const NtfsGeometry& geo) {
    const MftMap whole{{0, mft_start, kU64Max - mft_start}};
    auto first = source::read_at(src, mft_start, geo.record_size).bytes;
    if (first.size() < geo.record_size) return whole;
    auto parsed = detail::parse_record_full(first, volume_start, geo.cluster_size, mft_start);
    if (!parsed || parsed->extents.empty()) return whole;
    const auto& ext = parsed->extents;
    if (ext.front().file_pos != 0 || ext.front().offset != mft_start) return whole;
    MftMap map{ext.front()};
    for (std::size_t i = 1; i < ext.size(); ++i) {
        // A sparse gap cannot occur in a sound MFT; the records after it
        // could not be numbered, so the map ends there.
        if (ext[i].file_pos != map.back().file_pos + map.back().length) break;
        map.push_back(ext[i]);
    }
    return map;
}

// One piece of a block buffer and where it came from on the source.
struct Piece {
    std::uint64_t buf_pos;
    std::uint64_t offset;
    std::uint64_t length;
};

// Reads up to `want` bytes of the MFT from table position `pos`, never at or
// past `limit`. Stops at the first read that comes back short, so the buffer
// never has a hole. `buf` is reused from block to block, and reads land in it
// directly.
void read_mft_bytes(const source::DeviceSource& src, const MftMap& map, std::uint64_t pos, std::uint64_t want,
                    std::uint64_t limit, std::vector<Piece>& pieces, std::vector<std::uint8_t>& buf) {
    buf.clear();
    pieces.clear();
    for (const auto& e : map) {
        if (want == 0) break;
        if (pos >= e.file_pos + e.length) continue;
        if (pos < e.file_pos) break;
        const std::uint64_t offset = e.offset + (pos - e.file_pos);
        if (offset >= limit) break;
        const std::uint64_t len = std::min({want, e.file_pos + e.length - pos, limit - offset});
        const std::size_t at = buf.size();
        buf.resize(at + static_cast<std::size_t>(len));
        const auto got = source::read_at_into(src, offset, std::span(buf.data() + at, static_cast<std::size_t>(len)));
        buf.resize(at + static_cast<std::size_t>(got.bytes));
        pieces.push_back({at, offset, got.bytes});
        pos += got.bytes;
        want -= got.bytes;
        if (got.bytes < len) break;
    }
}

// Resident data was located relative to its record; the record's bytes may
// come from more than one piece of the table, so each relative run is placed
// through the pieces (and split where a piece ends).
std::vector<ByteRun> place_resident(const std::vector<ByteRun>& rel, std::uint64_t record_buf_pos,
                                    const std::vector<Piece>& pieces) {
    std::vector<ByteRun> out;
    for (const auto& r : rel) {
        std::uint64_t at = record_buf_pos + r.offset;
        std::uint64_t left = r.length;
        for (const auto& p : pieces) {
            if (at >= p.buf_pos + p.length) continue;
            if (at < p.buf_pos) break;
            const std::uint64_t take = std::min(left, p.buf_pos + p.length - at);
            out.push_back({p.offset + (at - p.buf_pos), take});
            at += take;
            left -= take;
            if (left == 0) break;
        }
    }
    return out;
}

// Where byte `buf_pos` of the MFT buffer lies on the source (0 outside it).
std::uint64_t source_place(std::uint64_t buf_pos, const std::vector<Piece>& pieces) {
    for (const auto& p : pieces)
        if (buf_pos >= p.buf_pos && buf_pos < p.buf_pos + p.length) return p.offset + (buf_pos - p.buf_pos);
    return 0;
}

// A file's bytes cannot lie past the end of its volume or of the source: the
// run list is cut at the first byte that does, as a damaged list would end.
void clip_runs(std::vector<ByteRun>& runs, std::uint64_t limit) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ByteRun& r = runs[i];
        if (r.offset >= limit) {
            runs.resize(i);
            return;
        }
        if (r.length > limit - r.offset) {
            r.length = limit - r.offset;
            runs.resize(i + 1);
            return;
        }
    }
}

// The clusters that the files listed so far hold, as bits in blocks of
// 32,768 clusters made on first use. On a sound volume no two files hold the
// same cluster; a crafted one can give thousands of records the same long
// run list, which would cost its runs once per record.
class HeldClusters {
public:
    // Whether any cluster of [first, first + count) is held.
    bool any(std::uint64_t first, std::uint64_t count) const {
        for (std::uint64_t c = first, end = first + count; c < end;) {
            const auto block = blocks_.find(c >> kBlockShift);
            if (block == blocks_.end()) {
                c = ((c >> kBlockShift) + 1) << kBlockShift;
                continue;
            }
            const std::uint64_t word = block->second[(c >> 6) & (kWords - 1)];
            if (c % 64 == 0 && end - c >= 64) {
                if (word != 0) return true;
                c += 64;
                continue;
            }
            if (word & (std::uint64_t{1} << (c % 64))) return true;
            ++c;
        }
        return false;
    }
    void hold(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t c = first, end = first + count; c < end;) {
            std::uint64_t& word = blocks_[c >> kBlockShift][(c >> 6) & (kWords - 1)];
            if (c % 64 == 0 && end - c >= 64) {
                word = ~std::uint64_t{0};
                c += 64;
                continue;
            }
            word |= std::uint64_t{1} << (c % 64);
            ++c;
        }
    }

private:
    static constexpr unsigned kBlockShift = 15;
    static constexpr std::uint64_t kWords = (std::uint64_t{1} << kBlockShift) / 64;
    std::unordered_map<std::uint64_t, std::array<std::uint64_t, kWords>> blocks_;
};

// Cuts a file's runs where they reach clusters that an earlier file of the
// same kind (live, or deleted) holds, and holds the rest: a cross-linked file
// keeps its bytes up to the shared ones, and at least its first piece so that
// it is still listed. Live and deleted files are kept apart, since a deleted
// file's clusters may since belong to a live one.
void cut_shared_runs(std::vector<ByteRun>& runs, std::uint64_t start, std::uint64_t cluster_size,
                     HeldClusters& held) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].offset < start) continue;
        const std::uint64_t first = (runs[i].offset - start) / cluster_size;
        const std::uint64_t count = (runs[i].length + cluster_size - 1) / cluster_size;
        if (held.any(first, count)) {
            runs.resize(std::max<std::size_t>(i, 1));
            return;
        }
        held.hold(first, count);
    }
}

RecoveredEntry make_entry(std::string name, std::vector<ByteRun> runs, const MftRecord& rec, SharedText folder) {
    RecoveredEntry e;
    e.ext = ext_of_name(name);
    e.name = std::move(name);
    e.folder = std::move(folder);
    e.size = rec.size;
    e.offset = runs.empty() ? 0 : runs.front().offset;
    e.runs = std::move(runs);
    e.source_layer = "NTFS";
    e.status = rec.deleted ? "deleted" : "active";
    e.resident = rec.resident;
    return e;
}

std::string folder_of(std::uint64_t number, const MftRecord& rec, const std::map<std::uint64_t, MftRecord>& records) {
    std::vector<const std::string*> names;
    std::uint64_t cur = rec.parent;
    for (int lookups = 0; cur != kRootRecord && cur != number && lookups < kMaxPathLookups; ++lookups) {
        auto it = records.find(cur);
        if (it == records.end()) break;
        names.push_back(&it->second.name);
        if (it->second.parent == cur) break;
        cur = it->second.parent;
    }
    std::string folder = "/";
    for (auto it = names.rbegin(); it != names.rend(); ++it) folder = child_folder(folder, **it);
    return folder;
}

// The folder texts of one walk, built once per parent folder: a folder full
// of files with a deep path costs one path, not one per file. The path stops
// at the file's own record (a parent chain that loops back to it), so only
// the first file met of a parent whose chain does that keys its text.
class FolderTexts {
public:
    explicit FolderTexts(const std::map<std::uint64_t, MftRecord>& records) : records_(records) {}

    // The folder text of a file, and in `fresh` the bytes of a text made
    // for it (0 when it shares one made before).
    SharedText of(std::uint64_t number, const MftRecord& rec, std::uint64_t& fresh) {
        fresh = 0;
        if (chain_holds(rec.parent, number)) {
            SharedText own(folder_of(number, rec, records_));
            fresh = own.size();
            return own;
        }
        auto it = by_parent_.find(rec.parent);
        if (it == by_parent_.end()) {
            it = by_parent_.emplace(rec.parent, SharedText(folder_of(number, rec, records_))).first;
            fresh = it->second.size();
        }
        return it->second;
    }

private:
    // Whether the parent chain from `parent` passes through `number` within
    // the lookups a path is allowed.
    bool chain_holds(std::uint64_t parent, std::uint64_t number) const {
        std::uint64_t cur = parent;
        for (int lookups = 0; cur != kRootRecord && lookups < kMaxPathLookups; ++lookups) {
            if (cur == number) return true;
            auto it = records_.find(cur);
            if (it == records_.end() || it->second.parent == cur) return false;
            cur = it->second.parent;
        }
        return false;
    }

    const std::map<std::uint64_t, MftRecord>& records_;
    std::unordered_map<std::uint64_t, SharedText> by_parent_;
};

}  // namespace

std::optional<NtfsGeometry> ntfs_boot_geometry(ByteView boot) {
    if (boot.size() < 512) return std::nullopt;
    if (std::memcmp(boot.data() + 3, "NTFS    ", 8) != 0) return std::nullopt;
    const std::uint64_t bytes_per_sector = le16(boot.data() + 11);
    // Clusters above 128 sectors (volumes formatted with 128 KiB clusters and
    // more) store the count as a negative power of two: 0xF8 is 2^8 sectors.
    // Read literally such a value would place every cluster wrongly.
    const unsigned spc_field = boot[13];
    if (spc_field > 0x80 && 256 - spc_field > 24) return std::nullopt;
    const std::uint64_t sectors_per_cluster = spc_field <= 0x80 ? spc_field : std::uint64_t(1) << (256 - spc_field);
    if (bytes_per_sector == 0 || sectors_per_cluster == 0) return std::nullopt;
    NtfsGeometry geo;
    geo.cluster_size = bytes_per_sector * sectors_per_cluster;
    const std::uint8_t per_record = boot[64];
    if (per_record < 0x80) {
        geo.record_size = per_record * geo.cluster_size;
    } else {
        geo.record_size = std::uint64_t(1) << ((256 - per_record) % 64);
    }
    if (geo.record_size < 512 || geo.record_size > 4096) return std::nullopt;
    if (!checked_mul(le64(boot.data() + 48), geo.cluster_size, geo.mft_offset)) return std::nullopt;
    if (!checked_mul(le64(boot.data() + 40), bytes_per_sector, geo.volume_size)) geo.volume_size = 0;
    return geo;
}

namespace {

// What a file's record costs the budget before its folder is known.
std::uint64_t record_footprint(const MftRecord& r) {
    return sizeof(RecoveredEntry) + 2 * r.name.size() + r.runs.size() * sizeof(ByteRun);
}

bool gives_entry(const MftRecord& r) { return !r.directory && r.size > 0 && !r.runs.empty(); }

}  // namespace

std::vector<RecoveredEntry> ntfs_walk(const source::DeviceSource& src, std::uint64_t start,
                                      const WalkControl& control) {
    std::vector<RecoveredEntry> entries;
    const auto boot = source::read_at(src, start, 512).bytes;
    const auto geo = ntfs_boot_geometry(boot);
    if (!geo) return entries;
    std::uint64_t mft_start;
    if (!checked_add(start, geo->mft_offset, mft_start)) return entries;
    // Nothing of this volume lies past its own end or the source's.
    std::uint64_t limit = src.size;
    std::uint64_t volume_end;
    if (geo->volume_size != 0 && checked_add(start, geo->volume_size, volume_end)) limit = std::min(limit, volume_end);
    if (mft_start >= limit) return entries;

    const MftMap map = map_mft(src, start, mft_start, *geo);
    const std::uint64_t rs = geo->record_size;
    std::map<std::uint64_t, MftRecord> records;
    std::vector<Piece> pieces;
    std::vector<std::uint8_t> block;
    HeldClusters held_live, held_deleted;
    for (std::uint64_t k = 0; k < kMaxBlocks; ++k) {
        if (control.stopped()) return entries;
        const std::uint64_t want = kRecordsPerBlock * rs;
        read_mft_bytes(src, map, k * want, want, limit, pieces, block);
        if (block.size() < rs) break;
        bool any_file = false;
        const std::uint64_t count = block.size() / rs;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::span<std::uint8_t> rec(block.data() + i * rs, rs);
            if (std::memcmp(rec.data(), "FILE", 4) != 0) continue;
            any_file = true;
            // Parsed at relative offset 0 so that resident data can be placed
            // through the pieces the record was read from.
            // Past the budget's ceiling no file's runs are kept: only the
            // names and parents, for the paths of the files kept already.
            const bool keep_runs = !(control.budget && control.budget->exhausted());
            auto parsed = detail::parse_record_full(rec, start, geo->cluster_size, 0, keep_runs);
            if (!parsed || parsed->name.empty() || parsed->name.front() == '$') continue;
            MftRecord r;
            r.name = std::move(parsed->name);
            r.runs = parsed->extents.empty() ? place_resident(parsed->runs, i * rs, pieces) : std::move(parsed->runs);
            r.parent = parsed->parent;
            r.size = parsed->size;
            r.directory = parsed->directory;
            r.deleted = parsed->deleted;
            r.resident = parsed->resident;
            if (!keep_runs && !r.directory && r.size > 0 && r.runs.empty()) control.budget->drop();
            // A record that another volume over the same MFT listed already
            // stays for the paths through it but gives no second entry.
            if (gives_entry(r) && !control.claim(source_place(i * rs, pieces))) r.runs = {};
            if (gives_entry(r)) {
                clip_runs(r.runs, limit);
                if (!r.resident) cut_shared_runs(r.runs, start, geo->cluster_size, r.deleted ? held_deleted : held_live);
                // Every record stays for the paths through it; only the runs
                // of files past the budget's ceiling are let go at once.
                if (!r.runs.empty() && control.budget && !control.budget->take(record_footprint(r))) r.runs = {};
                r.runs.shrink_to_fit();
            }
            records.emplace(k * kRecordsPerBlock + i, std::move(r));
        }
        if (k > 0 && !any_file) break;
        if (block.size() < want) break;
    }

    FolderTexts folders(records);
    PollEvery poll(1024);
    for (auto& [number, rec] : records) {
        if (!gives_entry(rec)) continue;
        if (poll.due() && control.stopped()) break;
        // The runs are no longer needed in the map; the names are, as other
        // records' paths may pass through this one.
        std::uint64_t fresh = 0;
        SharedText folder = folders.of(number, rec, fresh);
        // The record itself was charged when it was read; a new folder text
        // is at most a few KiB on top.
        if (control.budget) control.budget->add(fresh);
        entries.push_back(make_entry(rec.name, std::move(rec.runs), rec, std::move(folder)));
    }
    return entries;
}

std::vector<RecoveredEntry> ntfs_scan_raw_records(ByteView block, std::uint64_t block_offset,
                                                  std::uint64_t partition_base, std::uint64_t cluster_size) {
    return ntfs_scan_raw_records(block, block_offset, partition_base, cluster_size, 0, block.size());
}

std::vector<RecoveredEntry> ntfs_scan_raw_records(ByteView block, std::uint64_t block_offset,
                                                  std::uint64_t partition_base, std::uint64_t cluster_size,
                                                  std::size_t from, std::size_t to) {
    constexpr std::size_t kRawRecord = 1024;
    std::vector<RecoveredEntry> entries;
    if (block.size() < kRawRecord) return entries;
    std::array<std::uint8_t, kRawRecord> copy;
    for (std::size_t k = (from + 511) / 512 * 512; k < to && k + kRawRecord <= block.size(); k += 512) {
        const std::uint8_t* p = block.data() + k;
        if (std::memcmp(p, "FILE", 4) != 0) continue;
        const std::uint16_t first_attr = le16(p + 20);
        if (first_attr < 48 || first_attr > 128) continue;
        std::uint64_t record_offset;
        if (!checked_add(block_offset, k, record_offset)) break;
        std::memcpy(copy.data(), p, kRawRecord);
        auto rec = ntfs_parse_record(copy, partition_base, cluster_size, record_offset);
        if (!rec || rec->directory || rec->size == 0 || rec->runs.empty()) continue;
        // Every loose record's file shares one folder text.
        static const SharedText kLooseRecords("/_NTFS_MFT");
        entries.push_back(make_entry(std::move(rec->name), std::move(rec->runs), *rec, kLooseRecords));
    }
    return entries;
}

}  // namespace quarno::fs::ntfs
