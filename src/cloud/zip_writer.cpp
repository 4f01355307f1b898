/*
 * Writes a ZIP archive in one pass over the items. zip_entry_names() settles unique names first,
 * zip_archive_size() computes the final length from them, and build_zip() checks that length
 * before it narrows anything to 32 bits. Local headers and data go straight to the output, while
 * the central directory grows in a buffer of its own and is appended at the end.
 */
#include "cloud/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"

namespace quarno::cloud {
namespace {

constexpr std::size_t kMaxNameBytes = 65535;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Flag = 0x0800;
// The fixed parts of the three records, without names. They must equal the bytes that build_zip
// puts for each record, or the computed archive size is wrong.
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kCentralHeader = 46;
constexpr std::size_t kEndRecord = 22;

// ZIP fields are little-endian: 0x0800 is written as 00 08.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Cuts `s` to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    // s[end] is the first byte to be dropped. While it is a continuation byte the cut would fall
    // inside a character, so it moves back to the lead byte: 61 C3 A9 cut to 2 bytes leaves only
    // 61.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

// Both characters can act as path separators, so a name that kept them could unpack into folders.
std::string clean_name(const std::string& name) {
    std::string out = name;
    std::replace(out.begin(), out.end(), '\\', '_');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

// "stem_k.ext" (or "name_k" without a full stop), the stem shortened when
// the whole would not fit a ZIP name field.
std::string numbered_name(const std::string& cleaned, std::uint64_t k) {
    // Only the last full stop counts: "foto.tar.gz" with k = 2 becomes "foto.tar_2.gz", and ".cfg"
    // with k = 1 becomes "_1.cfg".
    const auto dot = cleaned.rfind('.');
    std::string stem = dot == std::string::npos ? cleaned : cleaned.substr(0, dot);
    const std::string tail = "_" + std::to_string(k) + (dot == std::string::npos ? "" : cleaned.substr(dot));
    // The extension alone fills the field, so the stem is dropped; the number stands at the front
    // and survives the cut.
    if (tail.size() >= kMaxNameBytes) return cut_utf8(tail, kMaxNameBytes);
    return cut_utf8(std::move(stem), kMaxNameBytes - tail.size()) + tail;
}

}  // namespace

std::uint32_t zip_crc32(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, which can be narrower than size_t, so larger data is
        // fed in pieces with the checksum carried along.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

std::vector<std::string> zip_entry_names(const std::vector<ZipItem>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    std::unordered_map<std::string, std::uint64_t> seen;  // cleaned name (lower case) -> items so far
    std::unordered_set<std::string> taken;                // every name written (lower case)
    for (const auto& item : items) {
        const std::string cleaned = clean_name(item.name);
        // The count before this item: 0 for the first, which keeps its name. For "a.jpg", "A.jpg",
        // "a_1.jpg" the results are "a.jpg", "A_1.jpg" and "a_1_1.jpg", because the second item
        // has already taken the third one's name.
        std::uint64_t k = seen[ascii_lower(cleaned)]++;
        std::string name = k == 0 ? cut_utf8(cleaned, kMaxNameBytes) : numbered_name(cleaned, k);
        // A repeat's number can meet a name already present (a file literally
        // called "foto_1.jpg"); keep counting until the name is free.
        while (taken.contains(ascii_lower(name))) name = numbered_name(cleaned, ++k);
        taken.insert(ascii_lower(name));
        names.push_back(std::move(name));
    }
    return names;
}

std::uint64_t zip_archive_size(const std::vector<std::string>& names, const std::vector<std::uint64_t>& data_sizes) {
    // Each name counts twice, once in the local header and once in the central directory. One
    // entry "a.txt" of 10 bytes gives 22 + 30 + 46 + 10 + 10 = 118; no entries give 22.
    std::uint64_t total = kEndRecord;
    for (std::size_t i = 0; i < names.size() && i < data_sizes.size(); ++i)
        total += kLocalHeader + kCentralHeader + 2 * names[i].size() + data_sizes[i];
    return total;
}

Result<std::vector<std::uint8_t>> build_zip(const std::vector<ZipItem>& items) {
    const auto names = zip_entry_names(items);
    std::vector<std::uint64_t> sizes;
    for (const auto& item : items) sizes.push_back(item.bytes.size());
    // This check has to come before the casts below: once the total fits 32 bits, so do each size
    // and offset within it.
    const auto total = zip_archive_size(names, sizes);
    if (total > std::numeric_limits<std::uint32_t>::max())
        return fail("Lote ZIP grande demais: o arquivo passaria de 4 GiB");

    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    out.reserve(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& data = items[i].bytes;
        const auto& name = names[i];
        // The checksum goes into the header ahead of the data, which works because the whole item
        // is already in memory.
        const auto crc = zip_crc32(data.data(), data.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto name_len = static_cast<std::uint16_t>(name.size());
        // Taken before the header is appended, so it points at the entry's signature; the central
        // record stores it for readers to find the entry.
        const auto local_offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034B50);
        put16(out, kVersion);
        put16(out, kUtf8Flag);
        put16(out, 0);  // stored
        put16(out, 0);  // time
        put16(out, 0);  // date
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, name_len);
        put16(out, 0);  // extra
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());

        // Repeats the local header's values for the same entry; the two must agree when a field is
        // changed.
        put32(central, 0x02014B50);
        put16(central, kVersion);  // made by
        put16(central, kVersion);  // needed
        put16(central, kUtf8Flag);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, name_len);
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, local_offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(items.size(), 65535));
    // Must be read before the directory is appended, since it marks where the directory starts.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054B50);
    // The disk numbers are 0 because the archive is a single volume.
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

}  // namespace quarno::cloud
