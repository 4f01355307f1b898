#pragma once
// The JSON form of the settings files: a pretty writer (two spaces per level,
// one member or element per line, keys in the order given, "[]" for an empty
// list, no newline after the last bracket) and a strict reader for one
// record, which accepts the record as an object (keys in any order, unknown
// keys ignored) or as an array of its field values in declaration order, and
// refuses duplicate keys, wrong types and anything after the value.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quarno::account {

using OrderedJson = nlohmann::ordered_json;

// The pretty form of a value built with keys in declaration order.
Result<std::string> pretty_json(const OrderedJson& value);

// Parses a whole file; duplicate keys anywhere and trailing data fail it.
Result<nlohmann::json> parse_strict(std::string_view text);

// One record being read: its members by name, whichever form it came in.
class RecordReader {
public:
    // `fields` are the record's field names in declaration order; `what`
    // names the record in error messages ("struct LocalUser").
    static Result<RecordReader> open(const nlohmann::json& value, std::string_view what,
                                     std::initializer_list<std::string_view> fields);

    // A required text: missing or not a string fails.
    Result<std::string> text(std::string_view key) const;
    // An optional text: missing or null is absent; another type fails.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // A text with a default for a missing key.
    Result<std::string> text_or(std::string_view key, std::string fallback) const;
    // A required non-negative integer up to the u64 maximum.
    Result<std::uint64_t> u64(std::string_view key) const;
    // A boolean with a default for a missing key.
    Result<bool> boolean_or(std::string_view key, bool fallback) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    Error wrong(std::string_view key, std::string_view expected) const;

    nlohmann::json members_;
    std::string what_;
};

}  // namespace quarno::account
