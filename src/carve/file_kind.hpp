#pragma once
// The eleven carved file kinds, their fixed order and texts, and kind sets.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quarno::carve {

enum class FileKind : std::uint8_t {
    Jpg = 0, Png, Pdf, Zip, Docx, Xlsx, Xml, Mp4, Mp3, Rar, Txt,
};

inline constexpr int kKindCount = 11;

// A set of kinds: bit n for kind n.
using KindMask = std::uint16_t;
inline constexpr KindMask kAllKinds = 2047;

// The signature test's "no kind recognised".
inline constexpr std::uint8_t kNoKind = 255;

inline constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "jpg", "png", "pdf", "zip", "docx", "xlsx", "xml", "mp4", "mp3", "rar", "txt"};

constexpr KindMask kind_bit(FileKind k) { return static_cast<KindMask>(1u << static_cast<unsigned>(k)); }
constexpr bool mask_has(KindMask m, FileKind k) { return (m & kind_bit(k)) != 0; }

std::string_view file_kind_name(FileKind kind);

// Trims white space, drops leading dots, lower-cases ASCII and matches one of
// the eleven texts exactly; the error is "tipo desconhecido '{}'" with the
// normalised text.
Result<FileKind> parse_file_kind(std::string_view text);

// The kinds among `exts` that parse; the others are skipped.
std::vector<FileKind> kinds_from_exts(const std::vector<std::string>& exts);

}  // namespace quarno::carve
