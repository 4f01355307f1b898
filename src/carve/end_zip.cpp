// ZIP, DOCX and XLSX: find the end-of-central-directory record that closes
// this archive, tell the office formats apart by their entry names, and end
// after the record's comment.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <vector>

#include "carve/end_walk.hpp"
#include "carve/zip_records.hpp"
#include "core/endian.hpp"

namespace quarno::carve {

namespace {

constexpr std::uint8_t kRecord[] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::size_t kRecordSize = 22;
// Records one search lists at most for the cache: past that (noise made of
// signatures) it is not remembered.
constexpr std::size_t kMostListed = 1 << 14;

// Records met by a search, range by range, that did not stop it.
struct RecordsMet {
    explicit RecordsMet(std::size_t ranges) : per_range(ranges) {}
    std::vector<std::vector<ZipRecordSeen>> per_range;
    std::atomic<std::size_t> count{0};
    bool too_many() const { return count.load() > kMostListed; }
};

// Looks for a record in window bytes [from, to) (its first byte there) that
// stops the search (see record_stops_search): true when there is none and
// every byte needed was read. Looking stops early once `give_up` is set
// (another range saw such a record); false then. `met`, when given, gets the
// records seen there.
bool no_closing_record_in(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                          std::uint64_t from, std::uint64_t to, const std::atomic<bool>& give_up,
                          std::vector<ZipRecordSeen>* met, std::atomic<std::size_t>* count) {
    // The range is read with the three bytes after it, and each piece starts
    // with the previous one's last three bytes, so that a signature split
    // between two reads is still seen (a whole one never fits in three
    // bytes, so none is seen twice within the range). The read goes on to
    // the next sector boundary, so that it lands straight in the buffer: a
    // record there is the next range's too, which changes nothing but the
    // records met.
    const std::uint64_t read_to = std::min(limit, walk::sector_end(source, base, to + sizeof kRecord - 1));
    return walk::look_through_pieces(
        source, base + from, read_to - from, sizeof kRecord - 1,
        [&](const std::uint8_t* bytes, std::size_t have, std::uint64_t first, bool) {
            if (give_up.load(std::memory_order_relaxed)) return true;
            std::uint64_t at = 0;
            while (const auto hit = walk::find_bytes(bytes, at, have, kRecord, sizeof kRecord)) {
                at = *hit + 1;
                const std::uint64_t e = from + first + *hit;
                if (e + kRecordSize > limit) return true;
                std::uint8_t record[kRecordSize];
                if (*hit + kRecordSize <= have) {
                    std::memcpy(record, bytes + *hit, kRecordSize);
                } else {
                    const source::ReadInto rr = source::read_at_into(source, base + e, std::span(record), false);
                    if (rr.bytes != kRecordSize || rr.unreadable_sectors != 0) return true;
                }
                const ZipRecordSeen seen{base + e, le32(record + 12), le32(record + 16)};
                if (record_stops_search(seen, base, limit)) return true;
                // Another archive's record, or noise: the walk looks further too.
                if (met != nullptr && count->fetch_add(1, std::memory_order_relaxed) < kMostListed) met->push_back(seen);
            }
            return false;
        });
}

// Searches window bytes [from, to) for a record that stops the search, in
// ranges side by side when `spread` has a pool: true when there is none and
// every byte needed was read.
bool no_closing_record_between(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                               std::uint64_t from, std::uint64_t to, const SpreadSearch& spread, RecordsMet* met) {
    if (from >= to) return true;
    const walk::SpreadRanges ranges(spread, from, to);
    if (met != nullptr) met->per_range.resize(ranges.count);
    std::atomic<bool> give_up{false};
    ranges.run(spread, [&](std::size_t r) {
        if (!no_closing_record_in(source, base, limit, ranges.begin(r), ranges.end(r), give_up,
                                  met != nullptr ? &met->per_range[r] : nullptr, met != nullptr ? &met->count : nullptr))
            give_up.store(true, std::memory_order_relaxed);
    });
    return !give_up.load();
}

void append(std::vector<ZipRecordSeen>& to, const std::vector<ZipRecordSeen>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The same search, taking what the cache knows of the window and reading
// only the rest: the bytes before the span it knows, and after it (from the
// sector holding the span's last three bytes on, for a signature across its
// end). A search that reads through without stopping is remembered.
bool no_closing_record_known(const source::DeviceSource& source, std::uint64_t base, std::uint64_t limit,
                             const SpreadSearch& spread) {
    ZipRecordCache& cache = *spread.known;
    const ZipRecordsKnown known = cache.claim(base, base + limit);
    std::vector<ZipRecordSeen> all;
    const std::vector<ZipRecordSeen>* searched = nullptr;
    struct Release {
        ZipRecordCache& cache;
        std::uint64_t from, to;
        const std::vector<ZipRecordSeen>*& searched;
        ~Release() { cache.release(from, to, searched); }
    } release{cache, base, base + limit, searched};

    for (const ZipRecordSeen& r : known.records)
        if (record_stops_search(r, base, limit)) return false;
    const bool any_known = known.to > known.from;
    const std::uint64_t before_to = any_known ? known.from - base : limit;
    const std::uint64_t after_from =
        any_known ? walk::sector_start(source, base, known.to - base - (sizeof kRecord - 1)) : limit;
    RecordsMet before(0), after(0);
    if (!no_closing_record_between(source, base, limit, 0, before_to, spread, &before)) return false;
    if (!no_closing_record_between(source, base, limit, after_from, limit, spread, &after)) return false;
    if (before.too_many() || after.too_many()) return true;
    for (const auto& r : before.per_range) append(all, r);
    append(all, known.records);
    for (const auto& r : after.per_range) append(all, r);
    // Records met twice: after a range's or a known span's end.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    all.erase(std::unique(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at == b.at; }), all.end());
    searched = &all;
    return true;
}

}  // namespace

std::optional<CarveEnd> zip_end_without_record(const source::DeviceSource& source, std::uint64_t base,
                                               std::uint64_t limit, KindMask wanted, const SpreadSearch& spread) {
    const bool clear = spread.known != nullptr ? no_closing_record_known(source, base, limit, spread)
                                               : no_closing_record_between(source, base, limit, 0, limit, spread, nullptr);
    if (!clear) return std::nullopt;
    // The walk's own outcome once its window holds all `limit` bytes.
    CarveEnd end = limit < 65 ? walk::invalid(FileKind::Zip) : walk::truncated(limit, FileKind::Zip);
    if (end.status != CarveStatus::Invalid && !mask_has(wanted, end.kind)) end.status = CarveStatus::Invalid;
    return end;
}

}  // namespace quarno::carve

namespace quarno::carve::walk {
namespace {

constexpr std::uint8_t kEndRecord[] = {0x50, 0x4B, 0x05, 0x06};
constexpr std::uint8_t kCentralEntry[] = {0x50, 0x4B, 0x01, 0x02};
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kCentralEntrySize = 46;

// Names the kind after the central directory's entries: any "word/" entry
// makes a docx, else any "xl/" entry an xlsx. The caller guarantees that the
// first entry's fixed part ends by `end_record`, which lies inside the prefix;
// the walk keeps every later fixed part there too.
FileKind refine_kind(const Walk& walk, std::uint64_t c, std::uint64_t end_record) {
    const std::uint8_t* d = walk.data();
    const std::uint64_t avail = walk.available();
    bool xlsx = false;
    for (;;) {
        if (c + 4 > avail || std::memcmp(d + c, kCentralEntry, 4) != 0) break;
        const std::uint64_t name_len = le16(d + c + 28);
        const std::uint64_t extra_len = le16(d + c + 30);
        const std::uint64_t comment_len = le16(d + c + 32);
        const std::uint64_t name = c + kCentralEntrySize;
        if (name + name_len <= avail) {
            if (name_len >= 5 && std::memcmp(d + name, "word/", 5) == 0) return FileKind::Docx;
            if (name_len >= 3 && std::memcmp(d + name, "xl/", 3) == 0) xlsx = true;
        }
        c = name + name_len + extra_len + comment_len;
        if (c + kCentralEntrySize > end_record) break;
    }
    return xlsx ? FileKind::Xlsx : FileKind::Zip;
}

}  // namespace

CarveEnd zip_end(Walk& walk) {
    std::uint64_t s = 0;
    for (;;) {
        const auto found = search_growing(walk, s, kEndRecord, sizeof kEndRecord);
        if (!found) {
            if (walk.available() < 65) return invalid(FileKind::Zip);
            return truncated(walk.available(), FileKind::Zip);
        }
        const std::uint64_t e = *found;
        if (!walk.ensure(e + kEndRecordSize)) return truncated(walk.available(), FileKind::Zip);
        const std::uint8_t* d = walk.data();
        const std::uint64_t cd_size = le32(d + e + 12);
        const std::uint64_t cd_offset = le32(d + e + 16);
        const std::uint64_t comment_len = le16(d + e + 20);
        const bool zip64 = cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu;

        // The record that closes this archive points back at a central
        // directory ending right where it starts; any other record belongs to
        // something stored inside the archive (or is noise), so look further.
        FileKind kind = FileKind::Zip;
        if (cd_offset + cd_size != e) {
            if (!zip64) {
                s = e + 4;
                continue;
            }
        } else {
            if (cd_offset == 0 && !zip64) {
                s = e + 4;
                continue;
            }
            if (!zip64 && cd_offset + kCentralEntrySize <= e) kind = refine_kind(walk, cd_offset, e);
        }

        const std::uint64_t end = e + kEndRecordSize + comment_len;
        return walk.ensure(end) ? complete(end, kind) : truncated(walk.available(), kind);
    }
}

}  // namespace quarno::carve::walk
