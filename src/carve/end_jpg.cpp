// JPEG: walk the marker segments from the start-of-image marker, skipping the
// entropy-coded data after each start of scan, until the end-of-image marker.
#include <cstring>
#include <optional>

#include "carve/end_walk.hpp"
#include "core/endian.hpp"

namespace quarno::carve::walk {
namespace {

// A walk that broke off this early has not shown enough JPEG structure to be
// worth keeping as a partial file.
CarveEnd stop_at(std::uint64_t s) { return s > 511 ? truncated(s, FileKind::Jpg) : invalid(FileKind::Jpg); }

bool is_restart(std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

// Skips entropy-coded data from `p`: everything except a 0xFF that starts a
// real marker (0xFF 0x00 is a stuffed data byte, 0xFF 0xD0-0xD7 a restart
// marker, 0xFF 0xFF a fill byte). Gives the marker's position, or nullopt when
// the data runs out first. This runs over every byte of every JPEG, so it
// jumps from 0xFF to 0xFF with memchr and never copies the prefix.
std::optional<std::uint64_t> skip_entropy_data(Walk& walk, std::uint64_t p) {
    for (;;) {
        while (p + 1 >= walk.available())
            if (!walk.grow()) return std::nullopt;
        const std::uint8_t* d = walk.data();
        const std::uint64_t end = walk.available();
        while (p + 1 < end) {
            const void* ff = std::memchr(d + p, 0xFF, static_cast<std::size_t>(end - 1 - p));
            if (ff == nullptr) {
                p = end - 1;
                break;
            }
            p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - d);
            const std::uint8_t next = d[p + 1];
            if (next == 0x00 || is_restart(next))
                p += 2;
            else if (next == 0xFF)
                p += 1;
            else
                return p;
        }
    }
}

}  // namespace

CarveEnd jpg_end(Walk& walk) {
    if (!walk.ensure(4)) return invalid(FileKind::Jpg);
    std::uint64_t p = 2;
    for (;;) {
        if (!walk.ensure(p + 4)) {
            // An end-of-image marker needs only its own two bytes: a JPEG that
            // ends exactly where the readable data ends is still whole.
            if (walk.ensure(p + 2) && walk.at(p) == 0xFF && walk.at(p + 1) == 0xD9)
                return complete(p + 2, FileKind::Jpg);
            return stop_at(walk.available());
        }
        const std::uint8_t* d = walk.data();
        if (d[p] != 0xFF) return stop_at(p);
        const std::uint8_t m = d[p + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            p += 2;  // markers without a length field
        } else if (m == 0xFF) {
            p += 1;  // fill byte before a marker
        } else if (m == 0xD9) {
            return complete(p + 2, FileKind::Jpg);
        } else if (m == 0x00) {
            return stop_at(p);
        } else {
            const std::uint16_t len = be16(d + p + 2);
            if (len < 2) return stop_at(p);
            p += 2 + std::uint64_t(len);
            if (m == 0xDA) {
                const auto marker = skip_entropy_data(walk, p);
                if (!marker) return truncated(walk.available(), FileKind::Jpg);
                p = *marker;
            }
        }
    }
}

}  // namespace quarno::carve::walk
