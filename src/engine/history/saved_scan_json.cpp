/*
 * Converts saved scans to JSON text and back. Writing goes through write_saved_scan(), which hands
 * out the summary and then the entries one at a time; the string versions merely collect its
 * pieces. Reading parses the text to a tree that keeps repeated keys, then read_record() walks it
 * for both record types, given a key table, a key lookup and a function that reads one field. The
 * first error found ends a read and is returned.
 */
#include "engine/history/saved_scan_json.hpp"

#include <array>
#include <fmt/format.h>

#include "fs/entry/entry_json.hpp"

namespace quarno::engine {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kExpectedScan = "struct SavedScan";
constexpr std::string_view kExpectedMeta = "struct SavedScanMeta";

enum MetaField : int {
    kId, kCreatedAt, kDevicePath, kExtsLabel, kTotalBytes, kScannedBytes, kFsCount, kCarvedCount, kElapsedSecs,
    kIncomplete, kMetaFieldCount
};
// Indexed by MetaField, so the two lists must keep the same order. The position is also the
// field's place in the array form, which makes a reordering a change of file format.
constexpr std::array<std::string_view, kMetaFieldCount> kMetaKeys = {
    "id", "created_at", "device_path", "exts_label", "total_bytes",
    "scanned_bytes", "fs_count", "carved_count", "elapsed_secs", "incomplete"};
// The fields every summary has; the later ones are left out when absent (a
// scan saved before they existed has none of them).
constexpr std::size_t kMetaRequired = kIncomplete;

enum ScanField : int { kMeta, kEntries, kScanFieldCount };
constexpr std::array<std::string_view, kScanFieldCount> kScanKeys = {"meta", "entries"};

std::string expected_text(void (*write)(std::string&)) {
    std::string s;
    write(s);
    return s;
}

std::unexpected<Error> invalid_type(const ojson& v, std::string_view expected) {
    return std::unexpected(Error(fmt::format("invalid type: {}, expected {}", fs::json_unexpected_text(v), expected)));
}

// For a summary given as an array of three good values this reads "invalid length 3, expected
// struct SavedScanMeta with 9 elements".
std::unexpected<Error> too_few(std::size_t n, std::string_view expected, std::size_t fields) {
    return std::unexpected(Error(fmt::format("invalid length {}, expected {} with {} elements", n, expected, fields)));
}

std::unexpected<Error> too_many(std::size_t n) {
    return std::unexpected(Error(fmt::format("invalid length {}, expected fewer elements in array", n)));
}

Status read_u64(const ojson& v, std::uint64_t& out) {
    // Tested before the signed case because is_number_integer() is true for unsigned numbers as
    // well; 9223372036854775808 read as int64_t would come out negative. A number with a fraction,
    // even 5.0, matches neither test and is an invalid type.
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return {};
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) {
            out = static_cast<std::uint64_t>(i);
            return {};
        }
        return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected u64", i)));
    }
    return invalid_type(v, "u64");
}

Status read_string(const ojson& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
}

// An explicit null reads the same as a field left out.
Status read_optional_string(const ojson& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
}

Status read_meta_field(SavedScanMeta& m, int field, const ojson& v) {
    switch (field) {
        case kId: return read_string(v, m.id);
        case kCreatedAt: return read_u64(v, m.created_at);
        case kDevicePath: return read_string(v, m.device_path);
        case kExtsLabel: return read_string(v, m.exts_label);
        case kTotalBytes: return read_u64(v, m.total_bytes);
        case kScannedBytes: return read_u64(v, m.scanned_bytes);
        case kFsCount: return read_u64(v, m.fs_count);
        case kCarvedCount: return read_u64(v, m.carved_count);
        case kElapsedSecs: return read_u64(v, m.elapsed_secs);
        case kIncomplete: return read_optional_string(v, m.incomplete);
        default: return {};
    }
}

Status read_entries(const ojson& v, std::vector<fs::RecoveredEntry>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    // One bad entry fails the whole list; no shorter list is returned in its place.
    for (const ojson& item : v) {
        auto entry = fs::entry_from_json(item);
        if (!entry) return std::unexpected(entry.error());
        out.push_back(std::move(*entry));
    }
    return {};
}

Status read_scan_field(SavedScan& s, int field, const ojson& v) {
    if (field == kMeta) {
        auto meta = saved_scan_meta_from_json(v);
        if (!meta) return std::unexpected(meta.error());
        s.meta = std::move(*meta);
        return {};
    }
    // scan_field_id() and the array length limit let only kMeta and kEntries through, so this is
    // kEntries.
    return read_entries(v, s.entries);
}

// The shared shape of both readers: object (any key order, each field once,
// the first `required` present) or array (values in field order, at least
// the first `required`).
template <class Record, std::size_t N, class ReadField, class FieldOf>
Result<Record> read_record(const ojson& value, const std::array<std::string_view, N>& keys, std::size_t required,
                           std::string_view expected, ReadField read_field, FieldOf field_of) {
    Record r;
    if (value.is_object()) {
        std::array<bool, N> seen{};
        // Iterating (not looking keys up) sees the repeats that the
        // duplicate-keeping parse preserved.
        for (const auto& [key, v] : value.items()) {
            // An unknown key is skipped before the repeat check, so at this level only a known
            // field can be reported as a duplicate.
            const std::optional<int> f = field_of(key);
            if (!f) continue;
            if (seen[*f]) return std::unexpected(Error(fmt::format("duplicate field `{}`", key)));
            seen[*f] = true;
            if (auto st = read_field(r, *f, v); !st) return std::unexpected(st.error());
        }
        // Checked in table order, not document order: a summary holding only "created_at" reports
        // `id` as missing.
        for (std::size_t f = 0; f < required; ++f)
            if (!seen[f]) return std::unexpected(Error(fmt::format("missing field `{}`", keys[f])));
        return r;
    }
    if (value.is_array()) {
        const std::size_t n = value.size();
        // Values are read before the length is judged, so a bad value is reported ahead of a wrong
        // count: the summary [1] fails on the type of `id`, not on its length. The bound on N
        // keeps surplus values away from read_field.
        for (std::size_t i = 0; i < n && i < N; ++i)
            if (auto st = read_field(r, static_cast<int>(i), value[i]); !st) return std::unexpected(st.error());
        if (n < required) return too_few(n, expected, required);
        // Between `required` and N elements are accepted: a summary array may have 9 values, or 10
        // with "incomplete". Eleven are refused.
        if (n > N) return too_many(n);
        return r;
    }
    return invalid_type(value, expected);
}

std::optional<int> scan_field_id(std::string_view key) {
    for (int i = 0; i < kScanFieldCount; ++i)
        if (kScanKeys[i] == key) return i;
    return std::nullopt;
}

}  // namespace

void write_expected_saved_scan(std::string& out) { out += kExpectedScan; }
void write_expected_saved_scan_meta(std::string& out) { out += kExpectedMeta; }

std::optional<int> saved_scan_meta_field_id(std::string_view key) {
    for (int i = 0; i < kMetaFieldCount; ++i)
        if (kMetaKeys[i] == key) return i;
    return std::nullopt;
}

ojson saved_scan_meta_to_json(const SavedScanMeta& m) {
    ojson j = ojson::object();
    j["id"] = m.id;
    j["created_at"] = m.created_at;
    j["device_path"] = m.device_path;
    j["exts_label"] = m.exts_label;
    j["total_bytes"] = m.total_bytes;
    j["scanned_bytes"] = m.scanned_bytes;
    j["fs_count"] = m.fs_count;
    j["carved_count"] = m.carved_count;
    j["elapsed_secs"] = m.elapsed_secs;
    if (m.incomplete) j["incomplete"] = *m.incomplete;
    return j;
}

std::string serialize_saved_scan_meta(const SavedScanMeta& meta) {
    // The replace handler matters for more than looks: with the library's default, strict
    // handling, dump() throws on invalid UTF-8, and names taken from a damaged device could then
    // make a save fail.
    return saved_scan_meta_to_json(meta).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status write_saved_scan(const SavedScanMeta& meta, fs::EntryView entries,
                        const std::function<Status(std::string_view)>& write,
                        std::atomic<std::uint64_t>* entries_done) {
    // Told every so many entries: often enough for a progress figure, rarely
    // enough to cost nothing beside the entries' own text.
    constexpr std::size_t kProgressStride = 1024;
    // Piece by piece (each entry already compact) so that a scan of many
    // thousands of entries never exists as a JSON tree, nor whole as text.
    if (auto s = write("{\"meta\":" + serialize_saved_scan_meta(meta) + ",\"entries\":["); !s) return s;
    // The files of a folder share its text and usually follow each other.
    const fs::SharedText* folder = nullptr;
    std::string folder_json;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            if (auto s = write(","); !s) return s;
        // The escaped folder text is kept from one entry to the next and made again only when the
        // entry does not share the text last escaped. Equal folders with separate texts merely
        // cost another conversion; the output is the same.
        if (!folder || !entries[i].folder.shares_with(*folder)) {
            folder = &entries[i].folder;
            folder_json = fs::json_string_text(*folder);
        }
        if (auto s = write(fs::entry_to_json_text(entries[i], folder_json)); !s) return s;
        // With 2500 entries this stores 1024 and 2048, and the store after the loop adds the final
        // 2500. The figure counts entries handed to `write`, and it is reached before the closing
        // brackets are written.
        if (entries_done && (i + 1) % kProgressStride == 0) entries_done->store(i + 1, std::memory_order_relaxed);
    }
    if (entries_done) entries_done->store(entries.size(), std::memory_order_relaxed);
    return write("]}");
}

std::string serialize_saved_scan(const SavedScanMeta& meta, fs::EntryView entries) {
    std::string out;
    out.reserve(128);
    // The callback cannot return an error, so the status holds nothing worth passing on.
    static_cast<void>(write_saved_scan(meta, entries, [&](std::string_view piece) -> Status {
        out += piece;
        return {};
    }));
    return out;
}

std::string serialize_saved_scan(const SavedScan& scan) { return serialize_saved_scan(scan.meta, scan.entries); }

Result<SavedScanMeta> saved_scan_meta_from_json(const ojson& value) {
    return read_record<SavedScanMeta>(value, kMetaKeys, kMetaRequired, expected_text(write_expected_saved_scan_meta),
                                      read_meta_field, saved_scan_meta_field_id);
}

Result<SavedScan> saved_scan_from_json(const ojson& value) {
    // Passing the full field count as `required` makes both "meta" and "entries" mandatory, in the
    // object as in the array form.
    return read_record<SavedScan>(value, kScanKeys, kScanFieldCount, expected_text(write_expected_saved_scan),
                                  read_scan_field, scan_field_id);
}

Result<SavedScan> deserialize_saved_scan(std::string_view text) {
    // An ordinary parse would merge repeated keys, and read_record() could no longer refuse them.
    auto value = fs::parse_json_keeping_duplicates(text);
    if (!value) return std::unexpected(value.error());
    return saved_scan_from_json(*value);
}

Result<SavedScanMeta> deserialize_saved_scan_meta(std::string_view text) {
    auto value = fs::parse_json_keeping_duplicates(text);
    if (!value) return std::unexpected(value.error());
    return saved_scan_meta_from_json(*value);
}

}  // namespace quarno::engine
