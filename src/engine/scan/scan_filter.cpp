/*
 * Decides by extension text whether a find is kept, and supplies the leading bytes its content can
 * be compared with. The two halves are independent: the filter never looks at content, and the
 * signature lookup never consults the selection.
 */
#include "engine/scan/scan_filter.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace quarno::engine {
namespace {

constexpr std::array<std::string_view, 18> kSystemExts = {
    "db", "ds_store", "dll", "ini", "bin", "sys", "exe", "mui", "cat",
    "inf", "drv", "ocx", "tmp", "lnk", "cab", "msi", "dat", "chk"};

constexpr std::array<std::uint8_t, 3> kJpegMagic = {0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 4> kPngMagic = {0x89, 0x50, 0x4E, 0x47};
constexpr std::array<std::uint8_t, 4> kPdfMagic = {0x25, 0x50, 0x44, 0x46};
constexpr std::array<std::uint8_t, 4> kZipMagic = {0x50, 0x4B, 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> kRarMagic = {0x52, 0x61, 0x72, 0x21};

}  // namespace

bool is_system_ext(std::string_view ext) {
    const std::string lower = ascii_lower(ext);
    return std::find(kSystemExts.begin(), kSystemExts.end(), lower) != kSystemExts.end();
}

std::span<const std::uint8_t> magic_for_ext(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg") return kJpegMagic;
    if (ext == "png") return kPngMagic;
    if (ext == "pdf") return kPdfMagic;
    // Office documents are ZIP containers, so all three begin with the same bytes.
    if (ext == "zip" || ext == "docx" || ext == "xlsx") return kZipMagic;
    if (ext == "rar") return kRarMagic;
    return {};
}

bool starts_with_magic(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
    // The size check must precede std::equal, which reads magic.size() bytes from `bytes`; without
    // the empty check, an extension with no signature would match everything.
    return !magic.empty() && bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

bool AcceptanceFilter::accepts(const fs::RecoveredEntry& entry) const {
    // Tested before the selection, so a selected "exe" is still refused while ignore_sys is set.
    if (ignore_sys && is_system_ext(entry.ext)) return false;
    if (selection == nullptr || !selection->has_value()) return true;
    return (*selection)->contains(entry.ext);
}

}  // namespace quarno::engine
