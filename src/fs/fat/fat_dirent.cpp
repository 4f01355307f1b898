// Directory entries: 8.3 names, long-name pieces, dates.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "fs/fat/fat32.hpp"

namespace quarno::fs::fat {
namespace {

// Offsets of the thirteen UTF-16 code units of a long-name entry.
constexpr std::array<std::size_t, 13> kLongNameUnits = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

std::string_view trim_end(std::string_view s) {
    const std::string_view t = trim(s);
    if (t.empty()) return {};
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::string decoded_field(ByteView entry, std::size_t from, std::size_t len, bool blank_first) {
    if (entry.size() <= from) return {};
    std::array<std::uint8_t, 8> buf{};
    const std::size_t n = std::min(len, entry.size() - from);
    std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(from), n, buf.begin());
    if (blank_first && n > 0) buf[0] = '_';
    return std::string(trim_end(utf8_lossy(ByteView(buf.data(), n))));
}

// Appends a long-name entry's units up to the first 0x0000 or 0xFFFF.
void collect_units(const std::uint8_t* entry, std::u16string& out) {
    for (const std::size_t off : kLongNameUnits) {
        const char16_t u = static_cast<char16_t>(le16(entry + off));
        if (u == 0x0000 || u == 0xFFFF) return;
        out.push_back(u);
    }
}

// The pieces stand on disk last part first. They are joined before decoding
// so that a character whose surrogate pair straddles two pieces (an emoji at
// the 13th unit) keeps its form instead of becoming two U+FFFD.
std::string joined_long_name(const std::vector<std::u16string>& pieces) {
    std::u16string units;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) units += *it;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t u : units) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return std::string(trim(utf16le_lossy(ByteView(bytes.data(), bytes.size()))));
}

}  // namespace

std::string fat_short_name(ByteView entry, bool deleted) {
    const std::string base = decoded_field(entry, 0, 8, deleted);
    const std::string ext = decoded_field(entry, 8, 3, false);
    return ext.empty() ? base : fmt::format("{}.{}", base, ext);
}

std::optional<std::string> fat_modified(std::uint16_t date, std::uint16_t time) {
    const unsigned day = date & 0x1F;
    const unsigned month = (date >> 5) & 0x0F;
    if (date == 0 || day == 0 || month < 1 || month > 12) return std::nullopt;
    const unsigned year = 1980 + (date >> 9);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, time >> 11, (time >> 5) & 0x3F,
                       2 * (time & 0x1F));
}

std::vector<FatDirEntry> parse_fat_directory(ByteView bytes) {
    std::vector<std::size_t> positions;
    return parse_fat_directory(bytes, positions);
}

std::vector<FatDirEntry> parse_fat_directory(ByteView bytes, std::vector<std::size_t>& positions) {
    std::vector<FatDirEntry> out;
    positions.clear();
    std::vector<std::u16string> pieces;
    for (std::size_t pos = 0; pos + kDirEntrySize <= bytes.size(); pos += kDirEntrySize) {
        const std::uint8_t* e = bytes.data() + pos;
        if (e[0] == 0x00) break;
        const std::uint8_t attr = e[11];
        if (attr == kAttrLongName) {
            // Live and deleted pieces alike: a deleted file keeps its long name.
            pieces.emplace_back();
            collect_units(e, pieces.back());
            continue;
        }
        if (attr & kAttrVolumeLabel) {
            pieces.clear();
            continue;
        }
        FatDirEntry d;
        d.deleted = e[0] == kDeletedMark;
        if (!pieces.empty()) {
            d.name = joined_long_name(pieces);
            pieces.clear();
        }
        if (d.name.empty()) d.name = fat_short_name(ByteView(e, kDirEntrySize), d.deleted);
        if (d.name.empty() || d.name == "." || d.name == "..") continue;
        d.directory = (attr & kAttrDirectory) != 0;
        d.first_cluster = (static_cast<std::uint32_t>(le16(e + 20)) << 16) | le16(e + 26);
        d.write_time = le16(e + 22);
        d.write_date = le16(e + 24);
        d.size = le32(e + 28);
        out.push_back(std::move(d));
        positions.push_back(pos);
    }
    return out;
}

}  // namespace quarno::fs::fat
