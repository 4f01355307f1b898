#pragma once
// Reading a request's address and the rules every endpoint shares for its
// query keys, extension lists and request bodies.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan/scan_filter.hpp"

namespace quarno::gui {

// Keys as written, values decoded; a key given twice keeps its last value.
using QueryMap = std::map<std::string, std::string, std::less<>>;

struct UriParts {
    std::string path;   // "/" for a URI with a scheme but no path and no query
    std::string query;  // after the first '?'; empty when there is none
};

UriParts split_uri(std::string_view uri);

// Pieces split on '&'; a piece without '=' is skipped; the key before the
// first '=' is kept as written, the value after it is decoded ('+' is a space,
// "%hh" a byte, any other '%' stays) and read as lossy UTF-8.
QueryMap parse_query(std::string_view query);

// The decoded value of one query value text.
std::string decode_query_value(std::string_view raw);

// True when some value holds a NUL byte ("%00"): such a request is refused
// before any handler sees it, so a NUL never reaches a path or a device name.
bool query_has_nul(const QueryMap& query);

std::optional<std::string_view> query_value(const QueryMap& query, std::string_view key);

// Flag rules. on-unless-zero: true unless the value is exactly "0" (absent is
// true). only-one: true only for exactly "1".
bool flag_on_unless_zero(const QueryMap& query, std::string_view key);
bool flag_only_one(const QueryMap& query, std::string_view key);

// "true" in any case, exactly four characters.
bool is_true_param(std::string_view value);

// Pieces trimmed, every leading '.' dropped, empty pieces skipped, ASCII
// lower-cased.
std::set<std::string> normalize_ext_set(const std::vector<std::string_view>& pieces);

// A comma-separated extension list: absent (every kind) when nothing is left.
engine::ExtSelection parse_ext_list(std::string_view value);

// Splits on ',' (every piece kept, empty ones too).
std::vector<std::string_view> split_commas(std::string_view value);

// The device of a scan request: the query's `device` value when the key is
// present (even empty), else `device_path` of the body read as a ScanReq,
// else nothing. A body value holding NUL counts as missing.
std::optional<std::string> param_or_body_value(std::optional<std::string_view> query_device, std::string_view body);

// Request bodies: a JSON object (keys in any order, others ignored, a key
// twice is an error) or an array of the fields in order.
struct ScanReq {
    std::string device_path;
    bool include_carving = true;
};
struct RecoverReq {
    std::vector<std::uint64_t> file_ids;
};
std::optional<ScanReq> read_scan_req(std::string_view body);
std::optional<RecoverReq> read_recover_req(std::string_view body);

}  // namespace quarno::gui
