#pragma once
// One opened disk or disk image, strictly read-only, and the sector-aligned
// read that every byte of the program goes through.
//
// A DeviceSource is shared by reference count (SourcePtr) and may be read from
// several threads at once: reads are positioned, no cursor is shared and no
// lock is taken.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/file.hpp"

namespace quarno::source {

struct DeviceSource {
    platform::FileHandle handle;
    std::uint64_t size = 0;
    std::uint64_t sector_size = 512;  // never below 512
    bool is_device = false;           // the path began with "\\.\"
};

using SourcePtr = std::shared_ptr<const DeviceSource>;

// Opens a disk ("\\.\PhysicalDriveN") or any file read-only and measures it.
// Fails only on the open or on reading the file's metadata; a disk whose size
// cannot be learnt opens with size 0, which callers treat as an error.
Result<SourcePtr> open_source(const std::string& path);

// The disk number of a "\\.\PhysicalDriveN" path: every leading repetition of
// "\\.\PhysicalDrive", then of "\\.\physicaldrive", is removed and the rest
// must be an unsigned 32-bit decimal number.
std::optional<std::uint32_t> physical_drive_number(std::string_view path);

// The "sector size|size" reply of a disk query: sector size raised to 512,
// or nullopt when either side is not a number.
struct DiskGeometry {
    std::uint64_t sector_size;
    std::uint64_t size;
};
std::optional<DiskGeometry> parse_disk_geometry(std::string_view reply);

struct ReadResult {
    std::vector<std::uint8_t> bytes;
    std::uint64_t unreadable_sectors = 0;
};

// The bytes of [offset, min(offset + length, size)). Never fails: sectors
// that cannot be read come back as zeros, are counted and warned on the
// "quarno::source" target. An offset at or past the end gives nothing.
ReadResult read_at(const DeviceSource& source, std::uint64_t offset, std::uint64_t length);

// read_at into the caller's memory, for readers that reuse their buffers:
// fills the first `bytes` of `out` (fewer near the end of the source) and reads
// straight into it whenever the range is sector-aligned. With `warn` false the
// zero-filled sectors are counted but not warned (for reads whose result may
// be thrown away, and whose range is then read again by one that warns).
struct ReadInto {
    std::uint64_t bytes = 0;
    std::uint64_t unreadable_sectors = 0;
};
ReadInto read_at_into(const DeviceSource& source, std::uint64_t offset, std::span<std::uint8_t> out,
                      bool warn = true);

// read_at_into for large reads, split into pieces of `piece` bytes that
// several threads may read at once (copying out of the page cache scales with
// the threads doing it): read_piece(i) for every i < pieces(), on any
// threads, then finish() on one. Pieces whose read failed are read again
// there, sector by sector in offset order, so the bytes, the count of
// zero-filled sectors and the warnings are exactly read_at_into's.
class PiecedRead {
public:
    PiecedRead(const DeviceSource& source, std::uint64_t offset, std::span<std::uint8_t> out,
               std::size_t piece = 1 << 20);
    std::size_t pieces() const { return failed_.size(); }
    void read_piece(std::size_t i);
    // Whether finish() (or a read of the whole range in one piece) warns of
    // unreadable sectors: only then is the order of finishing seen.
    bool warns() const;
    ReadInto finish();

private:
    std::size_t piece_length(std::size_t i) const { return std::min(piece_, out_.size() - i * piece_); }

    const DeviceSource& source_;
    std::uint64_t offset_;
    std::size_t piece_;
    std::span<std::uint8_t> out_;
    std::vector<std::uint8_t> failed_;  // per piece; bytes, as pieces are written from several threads
    bool whole_ = false;                // one read through whole sectors (not sector-aligned)
    std::uint64_t whole_unreadable_ = 0;
};

// A zeroed buffer for large reads, backed by huge pages where the system gives
// them: copying out of the page cache is what bounds a scan, and with 4 KiB
// pages much of that copy goes to page faults and TLB misses.
std::vector<std::uint8_t> new_read_buffer(std::uint64_t bytes);

// Fills `len` bytes of `buffer` by positioned reads; the end of the file
// (a read of 0 bytes) zero-fills the rest and still succeeds.
Status read_exact_at(const platform::FileHandle& handle, std::uint8_t* buffer, std::size_t len,
                     std::uint64_t offset);

}  // namespace quarno::source
