/*
 * Walks an entry's bytes, passes the first `length` of them to a sink and turns an early end into
 * an error.
 */
#include "cloud/entry_stream.hpp"

#include <algorithm>
#include <string>

#include "cloud/upload_runs.hpp"
#include "engine/recovery/extract.hpp"

namespace quarno::cloud {

Status stream_entry(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                    const std::function<Status(std::span<const std::uint8_t>)>& sink) {
    std::uint64_t done = 0;
    auto read = engine::visit_entry_bytes(source, entry, [&](std::span<const std::uint8_t> piece) -> Status {
        if (upload_runs().stopping()) return fail(kUploadStopped);
        // Clips the piece that crosses the end: with length 10, 8 done and a piece of 4, take is
        // 2. Later pieces give 0 and are skipped without an error.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        if (take == 0) return {};
        done += take;
        return sink(piece.first(take));
    });
    if (!read) return read;
    if (done != length)
        return fail(std::string(kShortSourceRead) + ": " + std::to_string(done) + " de " + std::to_string(length) +
                    " bytes");
    return {};
}

}  // namespace quarno::cloud
