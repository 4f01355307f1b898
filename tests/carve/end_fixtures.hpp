/*
 * Builds small files of several formats in memory by appending fields to a byte vector, then
 * measures where a finder says they end. The put helpers write at the end of the buffer they are
 * given, so the order of calls is the layout of the file. Builders return whole files or pieces
 * that a test can join with cat, pad or cut. The measuring side writes the bytes to a temporary
 * file, opens a window at the requested base and runs the finder on it. Checksum fields hold
 * placeholders, so these files only suit code that does not verify them.
 */
#pragma once
// Small hand-made files of every carved kind, and a runner that puts bytes in
// a real file, opens it as a source and measures them through a fresh window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "carve/end_finder.hpp"
#include "source/device_source.hpp"
#include "source/source_window.hpp"

namespace quarno::carve::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t MiB = 1 << 20;

// ---- byte helpers ----------------------------------------------------------

inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Braces reject narrowing, so wider values passed in a list need an explicit std::uint8_t cast, as
// in the helpers below.
inline void put(Bytes& b, std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v.begin(), v.end()); }
// `v` must not be `b` itself, since insert does not accept iterators into its own vector.
inline void put(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
inline void put_fill(Bytes& b, std::size_t n, std::uint8_t v) { b.insert(b.end(), n, v); }
inline void put_be16(Bytes& b, std::uint16_t v) { put(b, {std::uint8_t(v >> 8), std::uint8_t(v)}); }
inline void put_be32(Bytes& b, std::uint32_t v) {
    put(b, {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
// High half first: the shift selects the upper 32 bits, and the second cast drops them.
inline void put_be64(Bytes& b, std::uint64_t v) {
    put_be32(b, std::uint32_t(v >> 32));
    put_be32(b, std::uint32_t(v));
}
inline void put_le16(Bytes& b, std::uint16_t v) { put(b, {std::uint8_t(v), std::uint8_t(v >> 8)}); }
inline void put_le32(Bytes& b, std::uint32_t v) {
    put(b, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) put(out, p);
    return out;
}
inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- JPEG ------------------------------------------------------------------

inline void put_segment(Bytes& b, std::uint8_t marker, std::size_t payload, std::uint8_t fill = 0x11) {
    put(b, {0xFF, marker});
    // The length counts its own two bytes but not the marker. A payload of 14 stores 16 and takes
    // 18 bytes in all; above 65533 the field would overflow.
    put_be16(b, std::uint16_t(payload + 2));
    put_fill(b, payload, fill);
}

// Entropy-coded bytes without any 0xFF, so tests place markers exactly.
inline Bytes scan_data(std::size_t n, std::uint32_t seed = 7) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // The modulus is 255, not 256, so results run from 0 to 254.
    for (auto& x : b) x = std::uint8_t(rng() % 255);
    return b;
}

// SOI, APP0, DQT, SOF0, DHT, SOS, `scan`, EOI.
inline Bytes jpeg(const Bytes& scan) {
    // With the segments below, the scan starts at byte 156: 2 + 18 + 69 + 19 + 34 + 14.
    Bytes b = {0xFF, 0xD8};
    put_segment(b, 0xE0, 14);
    put_segment(b, 0xDB, 65);
    put_segment(b, 0xC0, 15);
    put_segment(b, 0xC4, 30);
    put_segment(b, 0xDA, 10);
    put(b, scan);
    put(b, {0xFF, 0xD9});
    return b;
}

// ---- PNG -------------------------------------------------------------------

inline void put_chunk(Bytes& b, std::string_view type, std::size_t n, std::uint8_t fill = 0x42) {
    // The length covers the data alone, so a chunk takes n + 12 bytes. The 13-byte IHDR takes 25,
    // which makes png_head 33 bytes long.
    put_be32(b, std::uint32_t(n));
    put(b, type);
    put_fill(b, n, fill);
    put_be32(b, 0x12345678);  // CRC, not checked
}

inline Bytes png_head() {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_chunk(b, "IHDR", 13, 0x01);
    return b;
}

inline Bytes png(std::size_t idat = 100) {
    Bytes b = png_head();
    put_chunk(b, "IDAT", idat);
    put_chunk(b, "IEND", 0);
    return b;
}

// ---- PDF -------------------------------------------------------------------

inline Bytes pdf_body(std::size_t n = 200) {
    Bytes b = text("%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    while (b.size() < n) put(b, "% filler line of the document body\n");
    // The trailer comes on top of the `n` bytes that the filler reaches. No %%EOF is written, so
    // the caller decides where that marker falls.
    put(b, "xref\n0 1\ntrailer\n<< /Root 1 0 R >>\nstartxref\n9\n");
    return b;
}

// ---- ZIP -------------------------------------------------------------------

struct ZipEntry {
    std::string name;
    Bytes data;
};

struct ZipOptions {
    std::string comment;
    bool zip64_offset = false;  // write 0xFFFFFFFF as the central directory offset
};

// Writes local headers with their data, then the central directory, then the end record. These
// take 30 + name + data, 46 + name, and 22 + comment bytes. One entry "a" holding one byte gives
// 32 + 47 + 22 = 101. Without entries only the end record remains.
inline Bytes zip(const std::vector<ZipEntry>& entries, const ZipOptions& opt = {}) {
    Bytes b;
    std::vector<std::uint32_t> offsets;
    for (const ZipEntry& e : entries) {
        // Taken before the header is appended, because the central entry must point at the
        // header's first byte.
        offsets.push_back(std::uint32_t(b.size()));
        put(b, {0x50, 0x4B, 0x03, 0x04});
        put_le16(b, 20);  // version needed
        put_le16(b, 0);   // flags
        put_le16(b, 0);   // stored
        put_le32(b, 0);   // time, date
        put_le32(b, 0);   // CRC (not checked here)
        put_le32(b, std::uint32_t(e.data.size()));
        put_le32(b, std::uint32_t(e.data.size()));
        put_le16(b, std::uint16_t(e.name.size()));
        put_le16(b, 0);
        put(b, e.name);
        put(b, e.data);
    }
    const std::uint32_t cd_offset = std::uint32_t(b.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        put(b, {0x50, 0x4B, 0x01, 0x02});
        put_le16(b, 20);
        put_le16(b, 20);
        put_le16(b, 0);
        put_le16(b, 0);
        put_le32(b, 0);
        put_le32(b, 0);
        put_le32(b, std::uint32_t(e.data.size()));
        put_le32(b, std::uint32_t(e.data.size()));
        put_le16(b, std::uint16_t(e.name.size()));
        put_le16(b, 0);  // extra
        put_le16(b, 0);  // comment
        put_le16(b, 0);  // disk
        put_le16(b, 0);  // internal attributes
        put_le32(b, 0);  // external attributes
        put_le32(b, offsets[i]);
        put(b, e.name);
    }
    // Must be computed before the end record is appended, or the record would count as part of the
    // directory.
    const std::uint32_t cd_size = std::uint32_t(b.size()) - cd_offset;
    put(b, {0x50, 0x4B, 0x05, 0x06});
    put_le16(b, 0);
    put_le16(b, 0);
    put_le16(b, std::uint16_t(entries.size()));
    put_le16(b, std::uint16_t(entries.size()));
    put_le32(b, cd_size);
    // Only this field changes; no ZIP64 record is added, and the size and entry counts keep their
    // real values.
    put_le32(b, opt.zip64_offset ? 0xFFFFFFFFu : cd_offset);
    put_le16(b, std::uint16_t(opt.comment.size()));
    put(b, opt.comment);
    return b;
}

// ---- MP4 -------------------------------------------------------------------

inline void put_box(Bytes& b, std::string_view type, std::size_t payload, std::uint8_t fill = 0x33) {
    // The size includes the 8 bytes of size and type, so a payload of 100 stores 108.
    put_be32(b, std::uint32_t(payload + 8));
    put(b, type);
    put_fill(b, payload, fill);
}

inline Bytes ftyp() {
    Bytes b;
    // Counted by hand: 4 for the size, 8 for type and brand, 4 for the version, 8 for two more
    // brands. Changing the strings means changing this number.
    put_be32(b, 24);
    put(b, "ftypisom");
    put_be32(b, 0x200);
    put(b, "isomiso2");
    return b;
}

// ---- MP3 -------------------------------------------------------------------

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding: 417 bytes per frame.
inline constexpr std::size_t kFrameLen = 417;

inline Bytes mp3_frames(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        put(b, {0xFF, 0xFB, 0x90, 0x00});
        // The filler has no 0xFF, so no frame sync can appear inside a frame.
        put_fill(b, kFrameLen - 4, 0x55);
    }
    return b;
}

inline Bytes id3v2(std::uint32_t size, bool footer) {
    Bytes b = text("ID3");
    put(b, {0x04, 0x00, std::uint8_t(footer ? 0x10 : 0x00)});
    // Seven bits go in each byte, high group first, with the top bit clear. A size of 1000 becomes
    // 00 00 07 68. It counts neither the 10-byte header nor the footer, and must stay below 2^28.
    put(b, {std::uint8_t((size >> 21) & 0x7F), std::uint8_t((size >> 14) & 0x7F), std::uint8_t((size >> 7) & 0x7F),
            std::uint8_t(size & 0x7F)});
    put_fill(b, size, 0x00);
    if (footer) {
        put(b, "3DI");
        put_fill(b, 7, 0x00);
    }
    return b;
}

inline Bytes id3v1() {
    Bytes b = text("TAG");
    // Brings the tag to its fixed 128 bytes.
    put_fill(b, 125, 0x20);
    return b;
}

// ---- RAR -------------------------------------------------------------------

inline void put_vint(Bytes& b, std::uint64_t v) {
    // The body runs before the test, so zero still yields one byte. Low groups come first: 300
    // becomes AC 02.
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v) byte |= 0x80;
        b.push_back(byte);
    } while (v);
}

inline const Bytes kRar5Marker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
inline const Bytes kRarOldMarker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// One RAR 5 block: CRC, header size, type, flags, [data size], `fields` bytes, data area.
inline Bytes rar5_block(std::uint64_t type, std::size_t data = 0, std::size_t fields = 3) {
    // Built apart because its length has to be written ahead of it.
    Bytes rest;
    put_vint(rest, type);
    put_vint(rest, data ? 2 : 0);
    if (data) put_vint(rest, data);
    put_fill(rest, fields, 0x00);
    Bytes b = {0xAA, 0xBB, 0xCC, 0xDD};
    // Counts type, flags, data size and fields, but not the data area. Type 2 with 100 data bytes
    // and 20 field bytes stores 23 and takes 128 bytes.
    put_vint(b, rest.size());
    put(b, rest);
    put_fill(b, data, 0x77);
    return b;
}

inline const Bytes kRar5End = {0x1D, 0x77, 0x56, 0x51, 0x03, 0x05, 0x04, 0x00};

inline Bytes rar5(std::size_t data = 100) {
    return cat({kRar5Marker, rar5_block(1), rar5_block(2, data, 20), kRar5End});
}

// One block of the older layout; with `added` the high flag bit and a size field.
inline Bytes rar_old_block(std::uint8_t type, std::uint16_t head, std::uint32_t added = 0) {
    Bytes b = {0x11, 0x22, type};
    put_le16(b, added ? 0x8000 : 0);
    put_le16(b, head);
    if (added) put_le32(b, added);
    // `head` covers the whole header, so it must be at least 7, or 11 with `added`; a smaller
    // value would wrap this unsigned subtraction. With 40 and a size field, 29 filler bytes
    // follow.
    put_fill(b, head - b.size(), 0x00);
    put_fill(b, added, 0x66);
    return b;
}

inline Bytes rar_old(std::uint32_t data = 100) {
    return cat({kRarOldMarker, rar_old_block(0x73, 13), rar_old_block(0x74, 40, data), rar_old_block(0x7B, 7)});
}

// ---- running a finder -------------------------------------------------------

// A real file holding `bytes`, opened as a source (the file is unlinked at
// once; the open handle keeps it alive).
inline source::SourcePtr source_of(const Bytes& bytes) {
    // Process id and counter together keep names apart between processes and calls. The counter is
    // a plain int, so calls must not run concurrently.
    static int counter = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("quarno-end-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    {
        // The inner scope closes the stream, which flushes the bytes before the file is opened for
        // reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto src = source::open_source(path.string());
    std::filesystem::remove(path);
    // ADD_FAILURE does not stop the test, so control goes on to return null.
    if (!src) ADD_FAILURE() << "open_source: " << src.error().message();
    return src ? *src : nullptr;
}

// Tests fill this by position, as in {0, limit, true}, so the field order matters.
struct Run {
    std::uint64_t base = 0;
    std::uint64_t limit = UINT64_MAX;  // UINT64_MAX: to the end of the source
    // Passed to the window as it is; setting `limit` does not turn it on.
    bool limited = false;
    KindMask wanted = kAllKinds;
};

struct Measured {
    CarveEnd end;
    std::uint64_t prefix = 0;  // bytes the window holds afterwards
    // The limit actually used, after UINT64_MAX has been resolved.
    std::uint64_t limit = 0;
};

inline Measured measure(const source::DeviceSource& src, FileKind kind, const Run& run = {}) {
    // A base at or past the end leaves 0 instead of wrapping. An explicit limit is not clamped to
    // what is left.
    const std::uint64_t left = src.size > run.base ? src.size - run.base : 0;
    const std::uint64_t limit = run.limit == UINT64_MAX ? left : run.limit;
    source::SourceWindow window(src, run.base, limit, run.limited);
    const CarveEnd end = find_carved_file_end(window, kind, run.wanted);
    // The prefix is read after the finder has run, so it shows how far the window grew.
    return {end, window.prefix.size(), limit};
}

inline Measured measure(const Bytes& bytes, FileKind kind, const Run& run = {}) {
    const auto src = source_of(bytes);
    return measure(*src, kind, run);
}

// Returns a C string, so callers compare through std::string; EXPECT_EQ on two char pointers would
// compare addresses.
inline const char* status_name(CarveStatus s) {
    switch (s) {
    case CarveStatus::Truncated: return "truncated";
    case CarveStatus::Complete: return "complete";
    case CarveStatus::Invalid: return "invalid";
    }
    return "?";
}

}  // namespace quarno::carve::testing
