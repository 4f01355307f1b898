#pragma once
// Little- and big-endian field readers for on-disk structures.
//
// The plain forms read from a raw pointer and are for hot loops that have
// already checked the range. The span forms check the range and give nullopt
// when the field does not lie wholly inside the span, so a parser can never
// read outside its bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quarno {

using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline std::uint64_t be64(const std::uint8_t* p) {
    return (std::uint64_t(be32(p)) << 32) | std::uint64_t(be32(p + 4));
}

namespace detail {
inline bool fits(ByteView s, std::size_t off, std::size_t n) {
    return off <= s.size() && n <= s.size() - off;
}
}  // namespace detail

inline std::optional<std::uint16_t> le16(ByteView s, std::size_t off) {
    if (!detail::fits(s, off, 2)) return std::nullopt;
    return le16(s.data() + off);
}
inline std::optional<std::uint32_t> le32(ByteView s, std::size_t off) {
    if (!detail::fits(s, off, 4)) return std::nullopt;
    return le32(s.data() + off);
}
inline std::optional<std::uint64_t> le64(ByteView s, std::size_t off) {
    if (!detail::fits(s, off, 8)) return std::nullopt;
    return le64(s.data() + off);
}
inline std::optional<std::uint16_t> be16(ByteView s, std::size_t off) {
    if (!detail::fits(s, off, 2)) return std::nullopt;
    return be16(s.data() + off);
}
inline std::optional<std::uint32_t> be32(ByteView s, std::size_t off) {
    if (!detail::fits(s, off, 4)) return std::nullopt;
    return be32(s.data() + off);
}
inline std::optional<std::uint64_t> be64(ByteView s, std::size_t off) {
    if (!detail::fits(s, off, 8)) return std::nullopt;
    return be64(s.data() + off);
}

}  // namespace quarno
