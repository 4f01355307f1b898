#pragma once
// Reading the selection of a recovery request.
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarno::gui {

// The ids of an `ids` value, in order: pieces split on ',', each an unsigned
// decimal number with an optional leading '+'; pieces that do not read are
// skipped, duplicates kept.
std::vector<std::uint64_t> parse_recover_ids(std::string_view value);

// `file_ids` of a RecoverReq body, or nothing when it is empty or does not read.
std::vector<std::uint64_t> parse_recover_body(std::string_view body);

}  // namespace quarno::gui
