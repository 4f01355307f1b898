/*
 * Reads what a request carries: the URI's path and query, and the JSON bodies for scans and
 * recoveries. split_uri cuts the query out, parse_query turns it into a map of decoded values, and
 * the flag and list helpers interpret single values from it. The body readers share parse_body and
 * answer nullopt for malformed JSON as well as for a wrong shape, so callers cannot tell the two
 * apart.
 */
#include "gui/api/query.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/text.hpp"

namespace quarno::gui {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using nlohmann::json;

// Parses a body, failing on a known field given twice in the top object (the
// library itself would silently keep the last one).
std::optional<json> parse_body(std::string_view body, std::initializer_list<std::string_view> fields) {
    // Thrown from the parser's callback to abandon the parse; the catch below turns it into
    // nullopt, as it does a syntax error.
    struct Duplicate {};
    std::vector<std::vector<std::string>> seen;
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) seen.emplace_back();
        if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
        // Only keys of the top object count. {"file_ids":[1],"file_ids":[2]} fails, while a
        // repeated unknown key or a repeat inside a nested object passes.
        if (event == json::parse_event_t::key && depth == 1 && seen.size() == 1) {
            const std::string& key = parsed.get_ref<const std::string&>();
            if (std::find(fields.begin(), fields.end(), key) != fields.end()) {
                if (std::find(seen.back().begin(), seen.back().end(), key) != seen.back().end()) throw Duplicate{};
                seen.back().push_back(key);
            }
        }
        return true;
    };
    try {
        json value = json::parse(body.begin(), body.end(), watch);
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// Fractions, negatives and numbers written as 1.0 are refused. An integer above the 64-bit range
// is parsed as floating point, so it is refused as well.
std::optional<std::uint64_t> as_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

UriParts split_uri(std::string_view uri) {
    UriParts parts;
    // The fragment goes first, so a '?' inside it is not taken for the start of the query.
    const std::size_t hash = uri.find('#');
    if (hash != std::string_view::npos) uri = uri.substr(0, hash);
    const std::size_t q = uri.find('?');
    if (q != std::string_view::npos) {
        parts.query = std::string(uri.substr(q + 1));
        uri = uri.substr(0, q);
    }
    // Skip "scheme://authority" to reach the path.
    const std::size_t scheme_end = uri.find("://");
    if (scheme_end != std::string_view::npos) {
        const std::string_view rest = uri.substr(scheme_end + 3);
        const std::size_t slash = rest.find('/');
        uri = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    parts.path = uri.empty() ? "/" : std::string(uri);
    return parts;
}

std::string decode_query_value(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            // An escape needs two hex digits after the '%'. "%41" gives "A", while "%4" or "%zz"
            // stays in the text as written.
            bytes += ' ';
        } else if (c == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Decoding waits until all bytes are collected, because one character can span several
    // escapes: "%C3%A9" is a single letter.
    return utf8_lossy(std::string_view(bytes));
}

QueryMap parse_query(std::string_view query) {
    QueryMap map;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t eq = piece.find('=');
        // A piece without '=' is ignored, which also covers empty ones as in "a=1&&b=2". Keys are
        // kept undecoded, and the last of several equal keys wins.
        if (eq != std::string_view::npos)
            map.insert_or_assign(std::string(piece.substr(0, eq)), decode_query_value(piece.substr(eq + 1)));
        start = end + 1;
    }
    return map;
}

bool query_has_nul(const QueryMap& query) {
    return std::any_of(query.begin(), query.end(),
                       [](const auto& kv) { return kv.second.find('\0') != std::string::npos; });
}

std::optional<std::string_view> query_value(const QueryMap& query, std::string_view key) {
    const auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return std::string_view(it->second);
}

// A missing key gives nullopt, which differs from "0", so the flag is on by default; the next
// function is off by default for the same reason.
bool flag_on_unless_zero(const QueryMap& query, std::string_view key) { return query_value(query, key) != "0"; }

bool flag_only_one(const QueryMap& query, std::string_view key) { return query_value(query, key) == "1"; }

bool is_true_param(std::string_view value) { return value.size() == 4 && ascii_lower(value) == "true"; }

std::vector<std::string_view> split_commas(std::string_view value) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        pieces.push_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// The pieces " .JPG", "jpg" and "." give the set {"jpg"}: spaces go first so that leading dots can
// be seen, and whatever is left empty is dropped.
std::set<std::string> normalize_ext_set(const std::vector<std::string_view>& pieces) {
    std::set<std::string> exts;
    for (std::string_view piece : pieces) {
        piece = trim(piece);
        while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
        if (piece.empty()) continue;
        exts.insert(ascii_lower(piece));
    }
    return exts;
}

engine::ExtSelection parse_ext_list(std::string_view value) {
    std::set<std::string> exts = normalize_ext_set(split_commas(value));
    if (exts.empty()) return std::nullopt;
    return exts;
}

std::optional<ScanReq> read_scan_req(std::string_view body) {
    const std::optional<json> v = parse_body(body, {"device_path", "include_carving"});
    if (!v) return std::nullopt;
    const json* device = nullptr;
    const json* carving = nullptr;
    // Both an object and a positional array are accepted: ["disk", false] means the same as naming
    // the two fields. The pointers refer into `v`, which must stay alive until the result is
    // built.
    if (v->is_object()) {
        if (auto it = v->find("device_path"); it != v->end()) device = &*it;
        if (auto it = v->find("include_carving"); it != v->end()) carving = &*it;
    } else if (v->is_array() && (v->size() == 1 || v->size() == 2)) {
        device = &(*v)[0];
        if (v->size() == 2) carving = &(*v)[1];
    }
    if (!device || !device->is_string()) return std::nullopt;
    // A carving field that is present but not a boolean, null included, refuses the request; only
    // a missing one defaults to true.
    if (carving && !carving->is_boolean()) return std::nullopt;
    return ScanReq{device->get<std::string>(), carving ? carving->get<bool>() : true};
}

std::optional<RecoverReq> read_recover_req(std::string_view body) {
    const std::optional<json> v = parse_body(body, {"file_ids"});
    if (!v) return std::nullopt;
    const json* ids = nullptr;
    if (v->is_object()) {
        if (auto it = v->find("file_ids"); it != v->end()) ids = &*it;
    } else if (v->is_array() && v->size() == 1) {
        ids = &(*v)[0];
    }
    if (!ids || !ids->is_array()) return std::nullopt;
    RecoverReq req;
    for (const json& id : *ids) {
        const std::optional<std::uint64_t> n = as_u64(id);
        // One bad id refuses the whole request, so a recovery never starts with part of the list.
        // An empty list is accepted.
        if (!n) return std::nullopt;
        req.file_ids.push_back(*n);
    }
    return req;
}

std::optional<std::string> param_or_body_value(std::optional<std::string_view> query_device, std::string_view body) {
    // A device in the query wins even when it is empty, and the body is then not parsed.
    if (query_device) return std::string(*query_device);
    if (body.empty()) return std::nullopt;
    std::optional<ScanReq> req = read_scan_req(body);
    if (!req || req->device_path.find('\0') != std::string::npos) return std::nullopt;
    return std::move(req->device_path);
}

}  // namespace quarno::gui
