#pragma once
// The texts that the Drive and rclone routes build from found files and from
// the page's input, and the checks that keep outside input from changing what
// a request or a command does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarno::cloud {

// The entry's name as it is stored on Drive: every "/" becomes "_".
std::string upload_name(std::string_view name);

// A value made safe for a single-quoted literal of a Drive query: "\" becomes
// "\\" and "'" becomes "\'" (backslashes first).
std::string drive_query_literal(std::string_view text);

// Drive file ids are placed into URL paths, so only their own alphabet passes.
bool is_drive_id(std::string_view id);

// An rclone remote as the page may name it: what rclone takes as a remote
// name (ASCII letters, digits, "_", ".", "-" and blanks, not starting with a
// blank nor ending with one), and not starting with "-" either, so it never
// reads as an option; no ":" or "/", so it is never a local path.
bool is_plain_remote_name(std::string_view remote);

// The size Drive reports for an item: decimal digits after at most one "+",
// within 64 bits; anything else is "unknown", the largest 64-bit value, which
// never equals a real size.
inline constexpr std::uint64_t kUnknownDriveSize = UINT64_MAX;
std::uint64_t parse_drive_size(std::string_view text);

}  // namespace quarno::cloud
