/*
 * Takes the extension from the bytes after the last dot: "a.tar.GZ" gives "gz", while "name."
 * gives "bin".
 */
#include "core/text.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {

std::string ext_of_name(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return "bin";
    const std::size_t len = name.size() - dot - 1;
    if (len < 1 || len > 10) return "bin";
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace quarno::fs
