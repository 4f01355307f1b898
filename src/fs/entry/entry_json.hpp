#pragma once
// The JSON form of a found-file record.
//
// Written: one object whose keys follow the record's field order (id, name,
// folder, ext, size, offset, runs, source_layer, status, modified,
// recovered_at); `runs` is a list of [offset, length] pairs and is left out
// when empty; `modified` and `recovered_at` are always written, null when
// absent. Saved scans store this object as compact text.
//
// Read: that object with its keys in any order (unknown keys ignored, a key
// given twice refused), or an array of the values in field order whose last
// value may be left off. Errors use the usual texts of typed JSON readers:
// "missing field `status`", "duplicate field `name`",
// "invalid type: string \"x\", expected u64",
// "invalid length 9, expected struct RecoveredEntry with 11 elements".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {

// The entry as an ordered JSON value, keys in field order.
nlohmann::ordered_json entry_to_json(const RecoveredEntry& entry);

// The entry as compact JSON text (no spaces, no line breaks). Text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes.
std::string entry_to_json_text(const RecoveredEntry& entry);

// The same, with the folder's text given already written as a JSON string
// (json_string_text): the files of one folder share it, so a writer of many
// entries escapes each folder's text once.
std::string entry_to_json_text(const RecoveredEntry& entry, std::string_view folder_json);

// `text` as a JSON string, quotes included (bad UTF-8 replaced by U+FFFD).
std::string json_string_text(const std::string& text);

// Reads an entry from a JSON value. Duplicate keys are seen only when the
// value was parsed with parse_json_keeping_duplicates (a plain parse keeps
// one of them silently).
Result<RecoveredEntry> entry_from_json(const nlohmann::ordered_json& value);

// Parses JSON text into a value whose objects keep every key/value pair they
// were written with, repeats included and in document order, so that the
// readers above can refuse a key given twice. Parse errors carry the JSON
// library's own message.
Result<nlohmann::ordered_json> parse_json_keeping_duplicates(std::string_view text);

// parse_json_keeping_duplicates followed by entry_from_json.
Result<RecoveredEntry> entry_from_json_text(std::string_view text);

// The serde-style description of a JSON value in a type error ("string \"x\"",
// "integer `5`", "map", ...), for readers of the records that hold entries.
std::string json_unexpected_text(const nlohmann::ordered_json& value);

}  // namespace quarno::fs
