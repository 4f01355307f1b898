/*
 * Turns the octal escapes of a mount-table field back into the bytes they stand for.
 */
#include "platform/posix/mount_table_posix.hpp"

namespace quarno::platform::posix {

std::string unescape_mount_field(std::string_view field) {
    std::string out;
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it is; "\040" gives 4 * 8 =
        // 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

}  // namespace quarno::platform::posix
