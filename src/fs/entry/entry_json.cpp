/*
 * Turns found-file records into JSON and back. Writing goes either through a JSON tree or straight
 * to text, and both must give the same fields in the same order. Reading takes text through a
 * parser that keeps repeated keys, then accepts an object or a positional array; both forms hand
 * each value to read_field. Failures travel up as error values, and the first one met ends the
 * read. The Field numbers tie it together: they are array positions, indexes into the name table
 * and indexes of the fields already seen.
 */
#include "fs/entry/entry_json.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace quarno::fs {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kExpectedEntry = "struct RecoveredEntry";
// The 11 is written out by hand and has to follow kFieldCount when a field is added.
constexpr std::string_view kExpectedEntryArray = "struct RecoveredEntry with 11 elements";

// Field numbers in declaration order; the array form uses the same order.
enum Field : int {
    // kFieldCount stays last, since it serves as the number of fields. Inserting a field in the
    // middle shifts the array form's positions, so arrays written before would be read into the
    // wrong fields.
    kId, kName, kFolder, kExt, kSize, kOffset, kRuns, kSourceLayer, kStatus, kModified, kRecoveredAt, kFieldCount
};
// Indexed by Field, so the names must stand in the enum's order.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id", "name", "folder", "ext", "size", "offset", "runs", "source_layer", "status", "modified", "recovered_at"};

// Debug-style quoting of a string inside an error text.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// For the string x where a number is due, the text reads: invalid type: string "x", expected u64.
Error invalid_type(const ojson& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", json_unexpected_text(v), expected));
}

// The unsigned test comes first because is_number_integer also holds for unsigned values, and one
// above the int64 maximum would not survive the signed read. Floating point numbers are refused
// even when whole, such as 5.0.
Result<std::uint64_t> read_u64(const ojson& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return std::unexpected(Error(fmt::format("invalid value: integer `{}`, expected u64", i)));
    }
    return std::unexpected(invalid_type(v, "u64"));
}

Result<std::string> read_string(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
}

// Null gives an empty optional inside a successful result; a value that is neither null nor a
// string is an error.
Result<std::optional<std::string>> read_optional_string(const ojson& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto s = read_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// One run: [offset, length], or the object {"offset": .., "length": ..} that
// a record-shaped writer would produce.
Result<ByteRun> read_run(const ojson& v) {
    if (v.is_array()) {
        if (v.size() != 2)
            return std::unexpected(Error(fmt::format("invalid length {}, expected a tuple of size 2", v.size())));
        auto off = read_u64(v[0]);
        if (!off) return std::unexpected(off.error());
        auto len = read_u64(v[1]);
        if (!len) return std::unexpected(len.error());
        return ByteRun{*off, *len};
    }
    if (v.is_object()) {
        std::optional<std::uint64_t> off, len;
        for (const auto& [key, val] : v.items()) {
            // Picks the variable that the key fills. Unknown keys give null and are skipped, while
            // a slot that already holds a number exposes a repeated key.
            std::optional<std::uint64_t>* slot = key == "offset" ? &off : key == "length" ? &len : nullptr;
            if (!slot) continue;
            if (slot->has_value()) return std::unexpected(Error(fmt::format("duplicate field `{}`", key)));
            auto n = read_u64(val);
            if (!n) return std::unexpected(n.error());
            *slot = *n;
        }
        if (!off) return std::unexpected(Error("missing field `offset`"));
        if (!len) return std::unexpected(Error("missing field `length`"));
        return ByteRun{*off, *len};
    }
    return std::unexpected(invalid_type(v, "a tuple of size 2"));
}

// An empty array is a valid list without runs, but null is not: a writer with no runs has to leave
// the key out or write []. One bad run rejects the whole list.
Result<std::vector<ByteRun>> read_runs(const ojson& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<ByteRun> runs;
    runs.reserve(v.size());
    for (const auto& item : v) {
        auto run = read_run(item);
        if (!run) return std::unexpected(run.error());
        runs.push_back(*run);
    }
    return runs;
}

// Stores one field's value into the entry.
Status read_field(RecoveredEntry& e, int field, const ojson& v) {
    // These helpers write to dst only after the value has been read, so a field keeps its former
    // value when its read fails.
    auto set_u64 = [&](std::uint64_t& dst) -> Status {
        auto n = read_u64(v);
        if (!n) return std::unexpected(n.error());
        dst = *n;
        return {};
    };
    auto set_string = [&](auto& dst) -> Status {
        auto s = read_string(v);
        if (!s) return std::unexpected(s.error());
        dst = std::move(*s);
        return {};
    };
    auto set_optional = [&](OptionalText& dst) -> Status {
        auto s = read_optional_string(v);
        if (!s) return std::unexpected(s.error());
        dst = std::move(*s);
        return {};
    };
    switch (field) {
        case kId: return set_u64(e.id);
        case kName: return set_string(e.name);
        case kFolder: {
            std::string folder;
            if (auto s = set_string(folder); !s) return s;
            e.folder = std::move(folder);
            return {};
        }
        case kExt: return set_string(e.ext);
        case kSize: return set_u64(e.size);
        case kOffset: return set_u64(e.offset);
        case kRuns: {
            auto runs = read_runs(v);
            if (!runs) return std::unexpected(runs.error());
            e.runs = std::move(*runs);
            return {};
        }
        case kSourceLayer: return set_string(e.source_layer);
        case kStatus: return set_string(e.status);
        case kModified: return set_optional(e.modified);
        case kRecoveredAt: return set_optional(e.recovered_at);
        default: return {};
    }
}

// Returns -1 for an unknown key. Names must match exactly, including case.
int field_of_key(const std::string& key) {
    for (int i = 0; i < kFieldCount; ++i)
        if (kFieldNames[i] == key) return i;
    return -1;
}

// Accepts members in any order. Unknown keys are ignored, even repeated ones, so records with
// additional fields can still be read.
Result<RecoveredEntry> entry_from_object(const ojson& obj) {
    RecoveredEntry e;
    std::array<bool, kFieldCount> seen{};
    // Iterating the object (not looking keys up) sees every repeat that the
    // duplicate-keeping parse preserved.
    for (const auto& [key, val] : obj.items()) {
        const int f = field_of_key(key);
        if (f < 0) continue;
        if (seen[f]) return std::unexpected(Error(fmt::format("duplicate field `{}`", key)));
        seen[f] = true;
        if (auto st = read_field(e, f, val); !st) return std::unexpected(st.error());
    }
    // Runs and the two optional texts may be absent and then keep the value of a fresh entry,
    // which matches entry_to_json leaving out empty runs. Of several missing fields, the one
    // declared first is reported.
    for (int f = 0; f < kFieldCount; ++f) {
        if (seen[f] || f == kRuns || f == kModified || f == kRecoveredAt) continue;
        return std::unexpected(Error(fmt::format("missing field `{}`", kFieldNames[f])));
    }
    return e;
}

// Value i belongs to field i, so nothing in the middle can be skipped: an entry without runs still
// needs [] at position 6. Lengths 10 and 11 pass, as recovered_at may be left off; with 9 values
// the read fails, though a bad value among them is reported before the length.
Result<RecoveredEntry> entry_from_array(const ojson& arr) {
    const std::size_t n = arr.size();
    // Checked before the loop because read_field silently accepts numbers outside the enum, so
    // surplus values would otherwise go unnoticed.
    if (n > kFieldCount)
        return std::unexpected(Error(fmt::format("invalid length {}, expected fewer elements in array", n)));
    RecoveredEntry e;
    for (std::size_t i = 0; i < n; ++i)
        if (auto st = read_field(e, static_cast<int>(i), arr[i]); !st) return std::unexpected(st.error());
    // Only the last value may be left off.
    if (n < kFieldCount - 1)
        return std::unexpected(Error(fmt::format("invalid length {}, expected {}", n, kExpectedEntryArray)));
    return e;
}

// Builds an ordered_json document from SAX events, appending object members
// instead of looking their keys up, so that repeated keys survive.
class KeepDuplicatesBuilder : public nlohmann::json_sax<ojson> {
public:
    // The finished document, to be used only if the parse succeeded; after a failure it may hold a
    // partly built tree.
    ojson root;
    std::string error;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t& v) override { return put(ojson::binary(std::move(v))); }
    bool start_object(std::size_t) override {
        ojson* slot = place();
        *slot = ojson::object();
        // Values that follow go into this container until its end event pops it.
        open_.push_back(slot);
        return true;
    }
    // The key arrives before its value, so it is held until place() uses it. A nested object may
    // then overwrite it, because the outer member has already been created by that time.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        ojson* slot = place();
        *slot = ojson::array();
        open_.push_back(slot);
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    // Keeps the parser's message for the caller; returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    // Only the innermost open container grows, so the pointers to the outer
    // ones stay valid while their vectors are left alone.
    std::vector<ojson*> open_;
    std::string key_;

    // Makes room for the next value and returns a pointer to it: the root when nothing is open,
    // otherwise a new null element or member at the end of the innermost container.
    ojson* place() {
        if (open_.empty()) return &root;
        ojson* top = open_.back();
        if (top->is_array()) {
            top->push_back(nullptr);
            return &top->back();
        }
        // The ordered map's own emplace looks for an existing key first. Going to its underlying
        // vector skips that search, so {"a":1,"a":2} yields two members named a.
        auto& members = static_cast<ojson::object_t::Container&>(*top->get_ptr<ojson::object_t*>());
        members.emplace_back(key_, nullptr);
        return &members.back().second;
    }
    template <class T>
    bool put(T&& v) {
        *place() = std::forward<T>(v);
        return true;
    }
};

}  // namespace

std::string json_unexpected_text(const ojson& v) {
    switch (v.type()) {
        case ojson::value_t::null: return "null";
        case ojson::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case ojson::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case ojson::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case ojson::value_t::number_float: {
            std::string s = fmt::format("{}", v.get<double>());
            // A whole number such as 5.0 may be formatted as 5, which would read like an integer
            // in the message, so .0 is added. The search for n leaves nan and inf as they are.
            if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
            return fmt::format("floating point `{}`", s);
        }
        case ojson::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
        case ojson::value_t::array: return "sequence";
        case ojson::value_t::object: return "map";
        default: return "byte array";
    }
}

// Members are written in the order they are assigned here. Absent optional texts become null,
// whereas empty runs are omitted altogether; the readers accept both. A change here must be
// repeated in entry_to_json_text.
ojson entry_to_json(const RecoveredEntry& e) {
    ojson j = ojson::object();
    j["id"] = e.id;
    j["name"] = e.name;
    j["folder"] = e.folder;
    j["ext"] = e.ext;
    j["size"] = e.size;
    j["offset"] = e.offset;
    if (!e.runs.empty()) {
        ojson runs = ojson::array();
        for (const ByteRun& r : e.runs) runs.push_back(ojson::array({r.offset, r.length}));
        j["runs"] = std::move(runs);
    }
    j["source_layer"] = e.source_layer;
    j["status"] = e.status;
    j["modified"] = e.modified ? ojson(*e.modified) : ojson(nullptr);
    j["recovered_at"] = e.recovered_at ? ojson(*e.recovered_at) : ojson(nullptr);
    return j;
}

// Compact output with non-ASCII characters left unescaped. Bytes that are not valid UTF-8 become
// the replacement character; the library's default handler would throw on them.
std::string json_string_text(const std::string& text) {
    return ojson(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string entry_to_json_text(const RecoveredEntry& e) { return entry_to_json_text(e, json_string_text(e.folder)); }

// folder_json goes in verbatim, so it must already be JSON text with its quotes and escapes, as
// json_string_text returns it. A caller writing many entries of one folder can encode it once.
std::string entry_to_json_text(const RecoveredEntry& e, std::string_view folder_json) {
    // The same text as dumping entry_to_json, written field by field: an
    // entry can hold thousands of runs, and a JSON tree of them costs many
    // times their text in allocations.
    const auto text = json_string_text;
    const auto optional_text = [&](const OptionalText& v) { return v ? text(*v) : std::string("null"); };
    std::string out = fmt::format("{{\"id\":{},\"name\":{},\"folder\":{},\"ext\":{},\"size\":{},\"offset\":{}", e.id,
                                  text(e.name), folder_json, text(e.ext), e.size, e.offset);
    if (!e.runs.empty()) {
        // Plain number conversion: the runs are most of the text of a
        // fragmented file, and formatting each through a pattern costs more.
        char buf[48];
        // Runs of 4096,512 and 8192,100 give [[4096,512],[8192,100]]. One run needs at most 44
        // characters, two numbers of 20 digits plus two commas and two brackets, so buf has room
        // and the conversion results go unchecked.
        out += ",\"runs\":[";
        for (std::size_t i = 0; i < e.runs.size(); ++i) {
            char* p = buf;
            if (i) *p++ = ',';
            *p++ = '[';
            p = std::to_chars(p, buf + sizeof buf, e.runs[i].offset).ptr;
            *p++ = ',';
            p = std::to_chars(p, buf + sizeof buf, e.runs[i].length).ptr;
            *p++ = ']';
            out.append(buf, p);
        }
        out += ']';
    }
    fmt::format_to(std::back_inserter(out), ",\"source_layer\":{},\"status\":{},\"modified\":{},\"recovered_at\":{}}}",
                   text(e.source_layer), text(e.status), optional_text(e.modified), optional_text(e.recovered_at));
    return out;
}

// The shape of the value alone decides how it is read. Repeated keys are noticed only if the tree
// still holds them, so text should come through parse_json_keeping_duplicates.
Result<RecoveredEntry> entry_from_json(const ojson& value) {
    if (value.is_object()) return entry_from_object(value);
    if (value.is_array()) return entry_from_array(value);
    return std::unexpected(invalid_type(value, kExpectedEntry));
}

Result<ojson> parse_json_keeping_duplicates(std::string_view text) {
    KeepDuplicatesBuilder builder;
    // Strict mode makes anything but whitespace after the value an error.
    const bool ok = ojson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                     /*strict=*/true);
    if (!ok) return std::unexpected(Error(builder.error.empty() ? "invalid JSON" : builder.error));
    return std::move(builder.root);
}

// Syntax errors carry the parser's message, and errors in the record name the field or the type
// that was expected; both reach the caller as the same Error type.
Result<RecoveredEntry> entry_from_json_text(std::string_view text) {
    auto value = parse_json_keeping_duplicates(text);
    if (!value) return std::unexpected(value.error());
    return entry_from_json(*value);
}

}  // namespace quarno::fs
