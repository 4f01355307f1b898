/*
 * Rewrites, parses and checks short texts for the cloud code; the functions are independent and
 * share no state.
 */
#include "cloud/names.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace quarno::cloud {
namespace {

// Plain ASCII ranges: the locale has no say, and the bytes of accented UTF-8 letters fail.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string upload_name(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::string drive_query_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The escape goes in just before its character, in a single pass, so an added backslash is
        // never escaped again: "it's" becomes "it\'s".
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool is_drive_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return is_alnum(c) || c == '_' || c == '-'; });
}

bool is_plain_remote_name(std::string_view remote) {
    return !remote.empty() && remote.front() != '-' && remote.front() != ' ' && remote.back() != ' ' &&
           std::all_of(remote.begin(), remote.end(),
                       [](char c) { return is_alnum(c) || c == '_' || c == '.' || c == '-' || c == ' '; });
}

std::uint64_t parse_drive_size(std::string_view text) {
    return parse_u64(text).value_or(kUnknownDriveSize);
}

}  // namespace quarno::cloud
