#pragma once
// Text helpers. Everything inside the program is UTF-8; bytes from disks and
// from other programs are decoded lossily (invalid sequences become U+FFFD).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/endian.hpp"

namespace quarno {

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(ByteView bytes);
inline std::string utf8_lossy(std::string_view s) {
    return utf8_lossy(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Decodes UTF-16 little-endian code units (an odd trailing byte is ignored);
// unpaired surrogates become U+FFFD.
std::string utf16le_lossy(ByteView bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Parses an unsigned decimal number: an optional leading "+", then one or more
// ASCII digits and nothing else; nullopt on anything else or on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);

}  // namespace quarno
