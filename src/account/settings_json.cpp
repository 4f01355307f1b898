/*
 * Prints JSON for the settings files and reads it back strictly. A loader first passes the text to
 * parse_strict, then gives each record value to RecordReader::open, which brings the object and
 * array forms to one map of members. The typed getters then look fields up by name and report a
 * problem as an error value. Library exceptions are caught here and become errors too.
 */
#include "account/settings_json.hpp"

#include <set>

namespace quarno::account {

Result<std::string> pretty_json(const OrderedJson& value) {
    try {
        std::string out;
        out.reserve(128);
        // The strict handler throws on text that is not valid UTF-8, which becomes an error
        // instead of altered data. Non-ASCII characters are written as they are, not escaped.
        out = value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        return out;
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<nlohmann::json> parse_strict(std::string_view text) {
    // The library keeps the last of two equal keys; the files must not hold
    // any, so the parser reports each key and a set per open object catches them.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        // Each object gets its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} is refused.
        // Arrays need none, as they have no keys.
        if (event == E::object_start) open_objects.emplace_back();
        else if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
        else if (event == E::key && !open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        // Returning true keeps every parsed value; the duplicate is reported only after the parse
        // ends.
        return true;
    };
    try {
        auto value = nlohmann::json::parse(text, watch);
        if (duplicate) return fail("duplicate key");
        return value;
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<RecordReader> RecordReader::open(const nlohmann::json& value, std::string_view what,
                                        std::initializer_list<std::string_view> fields) {
    RecordReader reader;
    reader.what_ = what;
    if (value.is_object()) {
        reader.members_ = value;
        return reader;
    }
    if (!value.is_array()) return fail("invalid type, expected " + std::string(what));
    if (value.size() > fields.size()) return fail("invalid length, expected " + std::string(what));
    reader.members_ = nlohmann::json::object();
    std::size_t i = 0;
    // A shorter array leaves its last fields missing, so the getters apply their defaults or fail.
    // For SmtpConfig, ["x"] sets from_email alone.
    for (const auto field : fields) {
        if (i >= value.size()) break;
        reader.members_[std::string(field)] = value[i++];
    }
    return reader;
}

// The pointer refers into members_, so it is valid only while this reader lives.
const nlohmann::json* RecordReader::find(std::string_view key) const {
    const auto it = members_.find(std::string(key));
    return it == members_.end() ? nullptr : &*it;
}

Error RecordReader::wrong(std::string_view key, std::string_view expected) const {
    return Error("invalid value for `" + std::string(key) + "`, expected " + std::string(expected) + " in " + what_);
}

Result<std::string> RecordReader::text(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail("missing field `" + std::string(key) + "` in " + what_);
    if (!v->is_string()) return std::unexpected(wrong(key, "a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> RecordReader::optional_text(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(wrong(key, "a string"));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> RecordReader::text_or(std::string_view key, std::string fallback) const {
    // The fallback covers a missing key only; a null goes on to text and fails there.
    if (!find(key)) return fallback;
    return text(key);
}

Result<std::uint64_t> RecordReader::u64(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return fail("missing field `" + std::string(key) + "` in " + what_);
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // The parser stores plain non-negative integers as unsigned, so this takes the signed ones: -0
    // gives 0, while -5 is refused. Fractions, and numbers too large for u64, are floats and fail
    // too.
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::unexpected(wrong(key, "u64"));
}

Result<bool> RecordReader::boolean_or(std::string_view key, bool fallback) const {
    const auto* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) return std::unexpected(wrong(key, "a boolean"));
    return v->get<bool>();
}

}  // namespace quarno::account
