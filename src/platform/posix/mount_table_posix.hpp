#pragma once
// The text of the mount table (/proc/self/mountinfo), as its readers need it.
#include <string>
#include <string_view>

namespace quarno::platform::posix {

// A mount-table field as written: blanks, tabs, newlines, commas and
// backslashes in it stand as a backslash and three octal digits.
std::string unescape_mount_field(std::string_view field);

}  // namespace quarno::platform::posix
