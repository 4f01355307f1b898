/*
 * Turns the `ids` text or the body of a recovery request into entry ids; input that does not read
 * yields no ids rather than an error.
 */
#include "gui/api/recover_ids.hpp"

#include "core/text.hpp"
#include "gui/api/query.hpp"

namespace quarno::gui {

std::vector<std::uint64_t> parse_recover_ids(std::string_view value) {
    std::vector<std::uint64_t> ids;
    for (const std::string_view piece : split_commas(value))
        if (const auto id = parse_u64(piece)) ids.push_back(*id);
    return ids;
}

std::vector<std::uint64_t> parse_recover_body(std::string_view body) {
    auto req = read_recover_req(body);
    // An unreadable body and an empty list look alike to the caller.
    return req ? std::move(req->file_ids) : std::vector<std::uint64_t>{};
}

}  // namespace quarno::gui
