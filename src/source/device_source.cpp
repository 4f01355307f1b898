#include "source/device_source.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/disks.hpp"
#include "platform/memory.hpp"

namespace quarno::source {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

std::uint64_t round_down(std::uint64_t v, std::uint64_t s) { return v / s * s; }

std::uint64_t round_up(std::uint64_t v, std::uint64_t s) {
    const std::uint64_t r = v % s;
    return r == 0 ? v : v + (s - r);
}

void warn_unreadable(std::uint64_t sector_offset) {
    auto logger = log::target(log::kSourceTarget);
    if (logger->should_log(spdlog::level::warn))
        logger->warn("setor ilegível em offset {:#x}; preenchido com zeros", sector_offset);
}

}  // namespace

std::optional<std::uint32_t> physical_drive_number(std::string_view path) {
    for (std::string_view prefix : {"\\\\.\\PhysicalDrive", "\\\\.\\physicaldrive"})
        while (starts_with(path, prefix)) path.remove_prefix(prefix.size());
    return parse_u32(path);
}

std::optional<DiskGeometry> parse_disk_geometry(std::string_view reply) {
    const std::string text(trim(utf8_lossy(reply)));
    const auto bar = text.find('|');
    if (bar == std::string::npos) return std::nullopt;
    const auto sector = parse_u64(std::string_view(text).substr(0, bar));
    const auto size = parse_u64(std::string_view(text).substr(bar + 1));
    if (!sector || !size) return std::nullopt;
    return DiskGeometry{std::max<std::uint64_t>(*sector, 512), *size};
}

Result<SourcePtr> open_source(const std::string& path) {
    const bool is_device = starts_with(path, kDevicePrefix);
    std::optional<std::uint32_t> number;
    std::string open_path = path;
    if (is_device) {
        number = physical_drive_number(path);
        open_path = platform::physical_drive_open_path(path, number);
    }
    auto handle = platform::open_read_only(open_path);
    if (!handle) return std::unexpected(handle.error());
    auto info = platform::file_info(*handle);
    if (!info) return std::unexpected(info.error());  // the handle closes on return

    auto src = std::make_shared<DeviceSource>();
    src->handle = std::move(*handle);
    src->is_device = is_device;
    if (!is_device) {
        src->size = info->size;
        // A block device opened by its own path reads in its real sectors.
        src->sector_size = info->is_block_device ? std::max<std::uint64_t>(info->sector_size, 512) : 512;
        return src;
    }
    std::optional<DiskGeometry> geometry;
    if (number) {
        if (auto reply = platform::query_disk_geometry_text(*number)) geometry = parse_disk_geometry(*reply);
    }
    src->sector_size = geometry ? geometry->sector_size : 512;
    src->size = geometry ? geometry->size : 0;
    return src;
}

std::vector<std::uint8_t> new_read_buffer(std::uint64_t bytes) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(static_cast<std::size_t>(bytes));
    platform::advise_huge_pages(buffer.data(), static_cast<std::size_t>(bytes));
    buffer.resize(static_cast<std::size_t>(bytes));
    return buffer;
}

Status read_exact_at(const platform::FileHandle& handle, std::uint8_t* buffer, std::size_t len,
                     std::uint64_t offset) {
    std::size_t done = 0;
    while (done < len) {
        auto n = platform::read_some_at(handle, buffer + done, len - done, offset + done);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
            std::memset(buffer + done, 0, len - done);
            break;
        }
        done += *n;
    }
    return {};
}

namespace {

// Reads [start, start + len) sector by sector, zero-filling and counting the
// sectors that fail (warned in offset order).
std::uint64_t read_by_sector(const DeviceSource& source, std::uint64_t start, std::uint8_t* buf, std::size_t len,
                             bool warn) {
    const std::uint64_t s = source.sector_size;
    std::uint64_t unreadable = 0;
    for (std::uint64_t pos = 0; pos < len; pos += s) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(s, len - pos));
        if (!read_exact_at(source.handle, buf + pos, piece, start + pos)) {
            std::memset(buf + pos, 0, piece);
            ++unreadable;
            if (warn) warn_unreadable(start + pos);
        }
    }
    return unreadable;
}

// Reads the sector-aligned span [start, start + len) into `buf`: one read in
// the common case, then sector by sector after a failure so that one bad
// sector costs only itself. Gives the number of zero-filled sectors.
std::uint64_t read_span(const DeviceSource& source, std::uint64_t start, std::uint8_t* buf, std::size_t len,
                        bool warn = true) {
    if (read_exact_at(source.handle, buf, len, start)) return 0;
    return read_by_sector(source, start, buf, len, warn);
}

// Whether [offset, end) can be read straight into the caller's memory: it
// starts on a sector boundary and ends on one or at the end of the source.
bool directly_readable(const DeviceSource& source, std::uint64_t offset, std::uint64_t end) {
    const std::uint64_t s = source.sector_size;
    return offset % s == 0 && (end % s == 0 || end == source.size);
}

// Reads [offset, end) through the whole sectors around it and copies the
// asked-for bytes to `out`; gives the number of zero-filled sectors.
std::uint64_t read_through_span(const DeviceSource& source, std::uint64_t offset, std::uint64_t end,
                                std::uint8_t* out, bool warn) {
    const std::uint64_t s = source.sector_size;
    const std::uint64_t span_start = round_down(offset, s);
    const std::uint64_t span_end = std::min(round_up(end, s), round_up(source.size, s));
    // Not zero-filled first: the read writes every byte (zeros for what it cannot read).
    const auto n = static_cast<std::size_t>(span_end - span_start);
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    const std::uint64_t bad = read_span(source, span_start, buffer.get(), n, warn);
    std::memcpy(out, buffer.get() + (offset - span_start), static_cast<std::size_t>(end - offset));
    return bad;
}

}  // namespace

ReadResult read_at(const DeviceSource& source, std::uint64_t offset, std::uint64_t length) {
    ReadResult result;
    if (offset >= source.size || length == 0) return result;
    const std::uint64_t end = offset + std::min(length, source.size - offset);
    result.bytes.resize(static_cast<std::size_t>(end - offset));
    result.unreadable_sectors = directly_readable(source, offset, end)
                                    ? read_span(source, offset, result.bytes.data(), result.bytes.size())
                                    : read_through_span(source, offset, end, result.bytes.data(), true);
    return result;
}

ReadInto read_at_into(const DeviceSource& source, std::uint64_t offset, std::span<std::uint8_t> out, bool warn) {
    if (offset >= source.size || out.empty()) return {};
    const std::uint64_t end = offset + std::min<std::uint64_t>(out.size(), source.size - offset);
    const std::size_t n = static_cast<std::size_t>(end - offset);
    if (directly_readable(source, offset, end)) return {n, read_span(source, offset, out.data(), n, warn)};
    return {n, read_through_span(source, offset, end, out.data(), warn)};
}

PiecedRead::PiecedRead(const DeviceSource& source, std::uint64_t offset, std::span<std::uint8_t> out, std::size_t piece)
    : source_(source), offset_(offset), piece_(piece) {
    if (offset >= source.size || out.empty()) return;
    const std::uint64_t end = offset + std::min<std::uint64_t>(out.size(), source.size - offset);
    out_ = out.first(static_cast<std::size_t>(end - offset));
    // A range that is not sector-aligned goes through whole sectors in one read.
    whole_ = piece == 0 || piece % source.sector_size != 0 || !directly_readable(source, offset, end);
    if (whole_) piece_ = out_.size();
    failed_.assign((out_.size() + piece_ - 1) / piece_, 0);
}

void PiecedRead::read_piece(std::size_t i) {
    if (whole_) {
        // Warned of by finish(), which reads such a range again.
        whole_unreadable_ = read_at_into(source_, offset_, out_, false).unreadable_sectors;
        return;
    }
    const std::size_t at = i * piece_;
    failed_[i] = !read_exact_at(source_.handle, out_.data() + at, piece_length(i), offset_ + at);
}

bool PiecedRead::warns() const {
    return whole_ ? whole_unreadable_ > 0 : std::find(failed_.begin(), failed_.end(), 1) != failed_.end();
}

ReadInto PiecedRead::finish() {
    if (whole_) {
        if (whole_unreadable_ == 0) return {out_.size(), 0};
        return {out_.size(), read_at_into(source_, offset_, out_).unreadable_sectors};
    }
    // The pieces that failed are read again sector by sector, in order, so
    // their warnings come out as a single read's would.
    std::uint64_t unreadable = 0;
    for (std::size_t i = 0; i < failed_.size(); ++i) {
        const std::size_t at = i * piece_;
        if (failed_[i]) unreadable += read_by_sector(source_, offset_ + at, out_.data() + at, piece_length(i), true);
    }
    return {out_.size(), unreadable};
}

}  // namespace quarno::source
