// One MFT file record: update-sequence fix-ups, then the walk of its
// attributes for the file name and the unnamed data stream.
#include <algorithm>
#include <array>
#include <limits>

#include "core/text.hpp"
#include "fs/ntfs/ntfs.hpp"
#include "fs/ntfs/ntfs_internal.hpp"

namespace quarno::fs::ntfs {

namespace {

constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr std::uint8_t kDosNamespace = 2;
constexpr std::size_t kStride = 512;

// A sector end that the fix-ups restored: the record's bytes at `pos` came
// from the update-sequence word at `word_pos`. On the source the sector end
// still holds the sequence number, so resident data that covers it has to be
// read from the word instead.
struct FixedWord {
    std::size_t pos;
    std::size_t word_pos;
};

struct FixupResult {
    std::array<FixedWord, 8> fixed{};  // records are at most 4096 bytes: 8 strides
    std::size_t count = 0;
};

FixupResult apply_fixups(std::span<std::uint8_t> rec) {
    FixupResult result;
    const std::size_t len = rec.size();
    const std::size_t array_off = le16(rec.data() + 4);
    const std::size_t words = le16(rec.data() + 6);
    if (words < 2 || array_off + 2 * words > len) return result;
    const std::uint16_t seq = le16(rec.data() + array_off);
    // The replacement words are taken as they stand on the source, before any
    // sector end is rewritten, so that the words a damaged array shares with
    // a sector end read the same as the bytes the runs point at.
    std::array<std::uint16_t, 8> words_on_disk{};
    const std::size_t strides = std::min({words - 1, len / kStride, words_on_disk.size()});
    for (std::size_t i = 0; i < strides; ++i) words_on_disk[i] = le16(rec.data() + array_off + 2 + 2 * i);
    for (std::size_t i = 0; i < strides; ++i) {
        const std::size_t pos = kStride - 2 + kStride * i;
        // A sector end that does not hold the sequence number was written
        // apart from the rest (a torn write); its bytes stay as they are and
        // the record is still read, since most of it is usually sound.
        if (le16(rec.data() + pos) != seq) continue;
        rec[pos] = static_cast<std::uint8_t>(words_on_disk[i] & 0xFF);
        rec[pos + 1] = static_cast<std::uint8_t>(words_on_disk[i] >> 8);
        result.fixed[result.count++] = {pos, array_off + 2 + 2 * i};
    }
    return result;
}

// The extents on the source of resident bytes [start, end) of the record:
// the record's own bytes, except that each restored sector end is read from
// its update-sequence word.
std::vector<ByteRun> resident_runs(std::size_t start, std::size_t end, const FixupResult& fixups,
                                   std::uint64_t record_offset) {
    std::vector<ByteRun> runs;
    if (record_offset > std::numeric_limits<std::uint64_t>::max() - end) return runs;
    if (start == end) {
        runs.push_back({record_offset + start, 0});
        return runs;
    }
    std::size_t cur = start;
    for (std::size_t i = 0; i < fixups.count && cur < end; ++i) {
        const FixedWord& w = fixups.fixed[i];
        if (w.pos + 2 <= cur) continue;
        if (w.pos >= end) break;
        if (w.pos > cur) runs.push_back({record_offset + cur, w.pos - cur});
        const std::size_t from = std::max(cur, w.pos);
        const std::size_t to = std::min(w.pos + 2, end);
        runs.push_back({record_offset + w.word_pos + (from - w.pos), to - from});
        cur = to;
    }
    if (cur < end) runs.push_back({record_offset + cur, end - cur});
    return runs;
}

}  // namespace

namespace detail {

std::optional<ParsedRecord> parse_record_full(std::span<std::uint8_t> rec, std::uint64_t partition_base,
                                              std::uint64_t cluster_size, std::uint64_t record_offset,
                                              bool decode_runs) {
    const std::size_t len = rec.size();
    if (len < 48) return std::nullopt;
    if (rec[0] != 'F' || rec[1] != 'I' || rec[2] != 'L' || rec[3] != 'E') return std::nullopt;
    const FixupResult fixups = apply_fixups(rec);

    std::size_t pos = le16(rec.data() + 20);
    if (pos > len || len - pos < 16) return std::nullopt;
    const std::uint8_t flags = rec[22];

    ParsedRecord out;
    bool have_name = false;
    std::uint8_t name_space = 0;
    const std::uint8_t* const base = rec.data();
    for (;;) {
        const std::uint32_t type = le32(base + pos);
        if (type == kAttrEnd) break;
        const std::uint32_t attr_len = le32(base + pos + 4);
        if (attr_len < 16 || attr_len > len - pos) break;
        const bool non_resident = base[pos + 8] != 0;
        const std::uint8_t attr_name_len = base[pos + 9];

        if (!non_resident && (type == kAttrFileName || (type == kAttrData && attr_name_len == 0)) &&
            len - pos >= 22) {
            const std::uint32_t value_len = le32(base + pos + 16);
            const std::size_t value_start = pos + le16(base + pos + 20);
            const bool value_inside = value_start <= len && value_len <= len - value_start;
            // The name must lie inside its own attribute: past its end are
            // the next attribute's bytes (or the record's slack), not a name.
            const std::size_t attr_end = pos + attr_len;
            if (type == kAttrFileName && value_len > 65 && value_start + 66 <= attr_end) {
                const std::size_t units = base[value_start + 64];
                const std::size_t name_start = value_start + 66;
                if (units > 0 && name_start + 2 * units <= attr_end) {
                    const std::uint8_t ns = base[value_start + 65];
                    // The short 8.3 alias gives way to any other name the
                    // record also holds, whichever comes first.
                    if (!have_name || (name_space == kDosNamespace && ns != kDosNamespace)) {
                        out.name = utf16le_lossy(ByteView(base + name_start, 2 * units));
                        out.parent = le64(base + value_start) & 0x0000FFFFFFFFFFFFULL;
                        name_space = ns;
                        have_name = true;
                    }
                }
            } else if (type == kAttrData && value_inside) {
                out.runs = resident_runs(value_start, value_start + value_len, fixups, record_offset);
                out.extents.clear();
                out.size = value_len;
                out.resident = true;
            }
        } else if (non_resident && type == kAttrData && attr_name_len == 0 && len - pos >= 64) {
            const std::size_t runlist_off = le16(base + pos + 32);
            if (runlist_off < attr_len) {
                out.size = le64(base + pos + 48);
                out.extents = {};
                if (decode_runs)
                    out.extents = decode_extents(ByteView(base + pos + runlist_off, attr_len - runlist_off), out.size,
                                                 partition_base, cluster_size);
                out.runs.clear();
                for (const auto& e : out.extents) out.runs.push_back({e.offset, e.length});
                out.resident = false;
            }
        }

        pos += attr_len;
        if (len - pos < 16) break;
    }
    out.directory = (flags & 0x02) != 0;
    out.deleted = (flags & 0x01) == 0;
    return out;
}

}  // namespace detail

std::optional<MftRecord> ntfs_parse_record(std::span<std::uint8_t> record, std::uint64_t partition_base,
                                           std::uint64_t cluster_size, std::uint64_t record_offset) {
    auto parsed = detail::parse_record_full(record, partition_base, cluster_size, record_offset);
    if (!parsed || parsed->name.empty() || parsed->name.front() == '$') return std::nullopt;
    MftRecord r;
    r.name = std::move(parsed->name);
    r.runs = std::move(parsed->runs);
    r.parent = parsed->parent;
    r.size = parsed->size;
    r.directory = parsed->directory;
    r.deleted = parsed->deleted;
    r.resident = parsed->resident;
    return r;
}

}  // namespace quarno::fs::ntfs
