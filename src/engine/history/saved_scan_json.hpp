#pragma once
// The saved-scan file: its two records and their JSON form.
//
// Written as compact UTF-8 JSON (no spaces, no line breaks):
//   {"meta":{"id":..,"created_at":..,"device_path":..,"exts_label":..,
//    "total_bytes":..,"scanned_bytes":..,"fs_count":..,"carved_count":..,
//    "elapsed_secs":..[,"incomplete":..]},"entries":[<entry>,...]}
// with the entries in the found-file record's own form (fs/entry/entry_json.hpp).
// "incomplete" is there only for a scan whose list misses files for want of
// memory; files without it (all those saved before it existed) read as
// complete.
//
// Read tolerantly, as typed JSON readers do: an object with its keys in any
// order (unknown keys skipped, every field required, a key given twice
// refused), or an array of the values in field order. Error texts follow
// those readers: "missing field `id`", "duplicate field `meta`",
// "invalid type: string \"x\", expected u64",
// "invalid length 1, expected struct SavedScan with 2 elements".
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "fs/entry/entry_list.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::engine {

// The summary of one saved scan; also what the history list answers.
struct SavedScanMeta {
    std::string id;  // the job's id, "scan_<ms since 1970>"; names the file
    std::uint64_t created_at = 0;  // seconds since 1970 when saved
    std::string device_path;       // as the user gave it
    std::string exts_label;
    std::uint64_t total_bytes = 0;
    std::uint64_t scanned_bytes = 0;
    std::uint64_t fs_count = 0;
    std::uint64_t carved_count = 0;
    std::uint64_t elapsed_secs = 0;
    // What the user was told of the files the list misses (the job's
    // incomplete_note); absent for a complete list.
    std::optional<std::string> incomplete;
    bool operator==(const SavedScanMeta&) const = default;
};

// One saved-scan file.
struct SavedScan {
    SavedScanMeta meta;
    std::vector<fs::RecoveredEntry> entries;  // in the job's order
    bool operator==(const SavedScan&) const = default;
};

// The summary as an ordered JSON object, keys in field order.
nlohmann::ordered_json saved_scan_meta_to_json(const SavedScanMeta& meta);

// Compact JSON text of the records. Text that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes.
std::string serialize_saved_scan_meta(const SavedScanMeta& meta);
std::string serialize_saved_scan(const SavedScan& scan);
// The same text from a summary and a job's entries, without copying them.
std::string serialize_saved_scan(const SavedScanMeta& meta, fs::EntryView entries);
// The same text handed to `write` piece by piece (the first error ends it).
// With `entries_done`, how many entries have been handed over so far is
// stored there now and then (relaxed), for whoever shows the save's progress.
Status write_saved_scan(const SavedScanMeta& meta, fs::EntryView entries,
                        const std::function<Status(std::string_view)>& write,
                        std::atomic<std::uint64_t>* entries_done = nullptr);

// Readers of JSON text. A key given twice is refused anywhere in the file.
Result<SavedScan> deserialize_saved_scan(std::string_view text);
Result<SavedScanMeta> deserialize_saved_scan_meta(std::string_view text);

// Readers of a parsed value (see fs::parse_json_keeping_duplicates for
// values in which repeated keys must still be seen).
Result<SavedScan> saved_scan_from_json(const nlohmann::ordered_json& value);
Result<SavedScanMeta> saved_scan_meta_from_json(const nlohmann::ordered_json& value);

// The summary's field for a key name: 0 to 9 in declaration order, nothing
// for a key that is not a field (such keys are skipped).
std::optional<int> saved_scan_meta_field_id(std::string_view key);

// The expected-value texts of the readers' type errors.
void write_expected_saved_scan(std::string& out);       // "struct SavedScan"
void write_expected_saved_scan_meta(std::string& out);  // "struct SavedScanMeta"

}  // namespace quarno::engine
