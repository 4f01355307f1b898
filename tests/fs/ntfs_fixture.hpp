#pragma once
// Real MFT file records, as mkntfs + ntfscp wrote them on an 8 MiB volume
// (4096-byte clusters, 1024-byte records), and helpers to edit them one field
// at a time or to rebuild them with other attributes, and to lay records out
// as a whole in-memory volume behind a memfd-backed source.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source/device_source.hpp"

namespace ntfs_fixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kClusterSize = 4096;
inline constexpr std::size_t kRecordSize = 1024;

inline Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The in-use part of a record; the rest of the 1024 bytes is zero except the
// two sector ends, which hold the sequence number 0x0004.
inline Bytes expand_record(std::string_view in_use_hex) {
    Bytes rec = from_hex(in_use_hex);
    rec.resize(kRecordSize, 0);
    rec[510] = 0x04;
    rec[1022] = 0x04;
    return rec;
}

// Record 64: "small.txt", 12 bytes "hello world\n" resident in the record,
// parent 5 (the root), Win32+DOS name space.
inline Bytes real_resident_record() {
    return expand_record(
        "46494c4530000300000000000000000001000100380001008801000000040000"
        "0000000000000000040000004000000004000000000000001000000048000000"
        "00000000000000003000000018000000f3355986e98ddd01f3355986e98ddd01"
        "f3355986e98ddd01f3355986e98ddd0120000000000000000000000000000000"
        "3000000070000000000000000000030054000000180001000500000000000500"
        "f3355986e98ddd01f3355986e98ddd01f3355986e98ddd01f3355986e98ddd01"
        "100000000000000000000000000000002000000000000000090073006d006100"
        "6c006c002e007400780074001800000050000000680000000000000000000100"
        "5000000018000000010004801400000024000000000000003400000001020000"
        "0000000520000000200200000102000000000005200000002002000002001c00"
        "0100000000031400ff011f000101000000000001000000008000000028000000"
        "00000000000002000c0000001800000068656c6c6f20776f726c640a00000000"
        "ffffffff00000000");
}
inline constexpr std::size_t kResidentValueOffset = 0x170;  // "hello world\n" in record 64

// Record 65: "big.bin", 5000 bytes non-resident in 2 clusters at LCN 0x169
// (run list 21 02 69 01 00).
inline Bytes real_nonresident_record() {
    return expand_record(
        "46494c453000030000000000000000000100010038000100a001000000040000"
        "0000000000000000040000004100000004000000000000001000000048000000"
        "00000000000000003000000018000000f98f5a86e98ddd01f98f5a86e98ddd01"
        "f98f5a86e98ddd01f98f5a86e98ddd0120000000000000000000000000000000"
        "3000000068000000000000000000030050000000180001000500000000000500"
        "f98f5a86e98ddd01f98f5a86e98ddd01f98f5a86e98ddd01f98f5a86e98ddd01"
        "0020000000000000000000000000000020000000000000000700620069006700"
        "2e00620069006e00500000006800000000000000000001005000000018000000"
        "0100048014000000240000000000000034000000010200000000000520000000"
        "200200000102000000000005200000002002000002001c000100000000031400"
        "ff011f0001010000000000010000000080000000480000000100400000000200"
        "0000000000000000010000000000000040000000000000000020000000000000"
        "881300000000000088130000000000002102690100000000ffffffff00000000");
}
inline constexpr std::size_t kNonResidentDataAttr = 0x150;  // the $DATA attribute of record 65

inline std::uint16_t get16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
inline std::uint32_t get32(const Bytes& b, std::size_t at) { return get16(b, at) | (std::uint32_t(get16(b, at + 2)) << 16); }
inline void put(Bytes& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offset of the first attribute of `type` in a record, or 0.
inline std::size_t find_attr(const Bytes& rec, std::uint32_t type) {
    std::size_t pos = get16(rec, 20);
    while (pos + 8 <= rec.size() && get32(rec, pos) != 0xFFFFFFFF) {
        if (get32(rec, pos) == type) return pos;
        const std::uint32_t len = get32(rec, pos + 4);
        if (len == 0) break;
        pos += len;
    }
    return 0;
}

// An editable record: the header before the first attribute and the
// attributes, each as its own bytes.
struct Record {
    Bytes header;
    std::vector<Bytes> attrs;

    static Record split(const Bytes& rec) {
        Record r;
        std::size_t pos = get16(rec, 20);
        r.header.assign(rec.begin(), rec.begin() + pos);
        while (get32(rec, pos) != 0xFFFFFFFF) {
            const std::uint32_t len = get32(rec, pos + 4);
            r.attrs.emplace_back(rec.begin() + pos, rec.begin() + pos + len);
            pos += len;
        }
        return r;
    }

    Bytes* find(std::uint32_t type) {
        for (auto& a : attrs)
            if (get32(a, 0) == type) return &a;
        return nullptr;
    }

    void set_flags(std::uint8_t flags) { header[22] = flags; }

    // Lays the record out in `size` bytes and protects it the way NTFS writes
    // it: each sector end moves into the update-sequence array and the
    // sequence number takes its place.
    Bytes build(std::size_t size = kRecordSize, std::uint16_t seq = 0x0004) const {
        const std::size_t words = size / 512 + 1;
        Bytes h = header;
        const std::size_t usa = 0x30;
        const std::size_t first = (usa + 2 * words + 7) / 8 * 8;
        h.resize(first, 0);
        put(h, 4, usa, 2);
        put(h, 6, words, 2);
        put(h, 20, first, 2);
        Bytes rec = h;
        for (const auto& a : attrs) rec.insert(rec.end(), a.begin(), a.end());
        const Bytes end{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
        rec.insert(rec.end(), end.begin(), end.end());
        put(rec, 24, rec.size(), 4);
        put(rec, 28, size, 4);
        rec.resize(size, 0);
        put(rec, usa, seq, 2);
        for (std::size_t i = 0; i + 1 < words; ++i) {
            const std::size_t end_pos = 510 + 512 * i;
            rec[usa + 2 + 2 * i] = rec[end_pos];
            rec[usa + 3 + 2 * i] = rec[end_pos + 1];
            put(rec, end_pos, seq, 2);
        }
        return rec;
    }
};

// A file-name attribute made from the real one: same fixed part, new parent,
// name space and name.
inline Bytes file_name_attr(std::u16string_view name, std::uint64_t parent, std::uint8_t name_space) {
    const Bytes real = real_resident_record();
    const std::size_t at = find_attr(real, 0x30);
    const std::size_t value = at + get16(real, at + 20);
    Bytes a(real.begin() + at, real.begin() + value + 66);
    const std::size_t value_off = value - at;
    put(a, value_off, parent, 6);
    a[value_off + 64] = static_cast<std::uint8_t>(name.size());
    a[value_off + 65] = name_space;
    for (char16_t u : name) {
        a.push_back(static_cast<std::uint8_t>(u & 0xFF));
        a.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    put(a, 16, 66 + 2 * name.size(), 4);
    a.resize((a.size() + 7) / 8 * 8, 0);
    put(a, 4, a.size(), 4);
    return a;
}

inline Bytes resident_data_attr(const Bytes& value) {
    Bytes a(24, 0);
    put(a, 0, 0x80, 4);
    put(a, 16, value.size(), 4);
    put(a, 20, 24, 2);
    a.insert(a.end(), value.begin(), value.end());
    a.resize((a.size() + 7) / 8 * 8, 0);
    put(a, 4, a.size(), 4);
    return a;
}

// A run list from (cluster number, cluster count) pairs; a negative cluster
// number marks a sparse run.
inline Bytes encode_runs(std::initializer_list<std::pair<std::int64_t, std::uint64_t>> runs) {
    Bytes out;
    std::int64_t prev = 0;
    auto width_signed = [](std::int64_t v) {
        int n = 1;
        while (n < 8 && !(v >= -(std::int64_t(1) << (8 * n - 1)) && v < (std::int64_t(1) << (8 * n - 1)))) ++n;
        return n;
    };
    for (auto [lcn, count] : runs) {
        int ln = 1;
        while (ln < 8 && (count >> (8 * ln)) != 0) ++ln;
        if (lcn < 0) {
            out.push_back(static_cast<std::uint8_t>(ln));
            for (int i = 0; i < ln; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
            continue;
        }
        const std::int64_t delta = lcn - prev;
        prev = lcn;
        const int on = width_signed(delta);
        out.push_back(static_cast<std::uint8_t>(ln | (on << 4)));
        for (int i = 0; i < ln; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
        for (int i = 0; i < on; ++i) out.push_back(static_cast<std::uint8_t>(std::uint64_t(delta) >> (8 * i)));
    }
    out.push_back(0);
    return out;
}

inline Bytes nonresident_data_attr(const Bytes& run_list, std::uint64_t real_size) {
    Bytes a(64, 0);
    put(a, 0, 0x80, 4);
    a[8] = 1;
    put(a, 32, 64, 2);
    put(a, 40, (real_size + kClusterSize - 1) / kClusterSize * kClusterSize, 8);
    put(a, 48, real_size, 8);
    put(a, 56, real_size, 8);
    a.insert(a.end(), run_list.begin(), run_list.end());
    a.resize((a.size() + 7) / 8 * 8, 0);
    put(a, 4, a.size(), 4);
    return a;
}

// A record of the real layout (standard information first) with the given
// name, parent, flags (bit 0 in use, bit 1 directory) and data attribute.
inline Record make_record(std::u16string_view name, std::uint64_t parent, std::uint8_t flags, const Bytes& data) {
    Record r = Record::split(real_resident_record());
    r.attrs = {r.attrs[0], file_name_attr(name, parent, 3)};
    if (!data.empty()) r.attrs.push_back(data);
    r.set_flags(flags);
    return r;
}

// A source over bytes held in memory (a memfd), as the walk reads a disk.
inline quarno::source::DeviceSource memory_source(const Bytes& bytes) {
    const int fd = memfd_create("ntfs-test", MFD_CLOEXEC);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    quarno::source::DeviceSource src;
    src.handle = quarno::platform::FileHandle(fd);
    src.size = bytes.size();
    return src;
}

}  // namespace ntfs_fixture
