#pragma once
// UTF-8 text <-> filesystem paths, the same on every platform (on Windows a
// plain std::string would go through the ANSI code page).
#include <filesystem>
#include <string>
#include <string_view>

namespace quarno {

inline std::filesystem::path path_from_utf8(std::string_view s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace quarno
