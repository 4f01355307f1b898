#pragma once
// Shared harness of the end-finder fuzz targets: the input's first bytes choose
// the window (its limit, whether that limit is a size cap, a base offset, the
// sector size) and the rest is the file, placed in a memfd behind a real
// DeviceSource. With a gap, a sparse run of about 1 MiB of zeros is inserted
// inside the file so that what follows it lies past the window's first growth
// step (a marker split across two reads, a scan that must grow). A gap makes
// every run read a megabyte, hundreds of times slower under the sanitizers,
// so only the growth target uses it and the per-kind targets stay fast.
//
// Header (6 bytes):
//   [0] bit 0 limited_by_max_size; bits 1-2 limit mode (0: to the end of the
//       source, 1: the 16-bit parameter, 2: the end minus up to 255 bytes,
//       3: far past the end); bit 4 base offset 3; bit 5 4096-byte sectors
//   [1..2] limit parameter (LE)   [3..4] gap position (LE)   [5] gap size tweak
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "carve/end_finder.hpp"
#include "source/device_source.hpp"
#include "source/source_window.hpp"

namespace quarno::fuzzing {

inline constexpr std::size_t kHeaderSize = 6;

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "end finder invariant broken: %s\n", what);
    std::abort();
}

inline bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t off) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(off));
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
        off += static_cast<std::uint64_t>(w);
    }
    return true;
}

inline bool zip_family(carve::FileKind k) {
    return k == carve::FileKind::Zip || k == carve::FileKind::Docx || k == carve::FileKind::Xlsx;
}

enum class Gap { None, Inserted };

inline int run_end_finder(const std::uint8_t* data, std::size_t size, carve::FileKind kind,
                          carve::KindMask wanted = carve::kAllKinds, Gap gap_mode = Gap::None) {
    if (size < kHeaderSize) return 0;
    const std::uint8_t flags = data[0];
    const std::uint16_t limit_param = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    const std::uint16_t gap_param = static_cast<std::uint16_t>(data[3] | (data[4] << 8));
    const std::uint8_t gap_tweak = data[5];
    data += kHeaderSize;
    size -= kHeaderSize;

    const std::uint64_t base = (flags & 0x10) ? 3 : 0;
    const bool with_gap = gap_mode == Gap::Inserted;
    const std::size_t gap_at = with_gap ? gap_param % (size + 1) : size;
    const std::uint64_t gap = with_gap ? source::kWindowGrowStep - 128 + gap_tweak : 0;

    const int fd = ::memfd_create("end-finder-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    source::DeviceSource src;
    src.handle = platform::FileHandle(fd);  // closes the memfd
    src.size = base + size + gap;
    src.sector_size = (flags & 0x20) ? 4096 : 512;
    const std::uint8_t junk[3] = {0xEE, 0xEE, 0xEE};
    // The gap is a hole in the memfd: reads give zeros without writing them.
    if (::ftruncate(fd, static_cast<off_t>(src.size)) != 0 || !write_all(fd, junk, base, 0) ||
        !write_all(fd, data, gap_at, base) || !write_all(fd, data + gap_at, size - gap_at, base + gap_at + gap))
        return 0;

    const std::uint64_t left = src.size - base;
    std::uint64_t limit = left;
    switch ((flags >> 1) & 3) {
    case 1: limit = limit_param; break;
    case 2: limit = left > (limit_param & 0xFF) ? left - (limit_param & 0xFF) : 0; break;
    case 3: limit = std::uint64_t(1) << 40; break;
    default: break;
    }
    source::SourceWindow window(src, base, limit, (flags & 1) != 0);
    const carve::CarveEnd end = carve::find_carved_file_end(window, kind, wanted);

    if (window.prefix.size() > window.limit) broken("window prefix larger than its limit");
    if (end.status != carve::CarveStatus::Invalid) {
        if (end.length > limit) broken("length past the limit");
        if (!carve::mask_has(wanted, end.kind)) broken("kept a kind that is not wanted");
        if (end.kind != kind && !(zip_family(kind) && zip_family(end.kind))) broken("kind changed");
    }
    return 0;
}

}  // namespace quarno::fuzzing
