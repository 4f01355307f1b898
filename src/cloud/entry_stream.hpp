#pragma once
// Reading a found file's bytes for an upload, piece by piece, never holding
// the whole file: into a curl or rclone process, or into a checksum.
#include <cstdint>
#include <functional>
#include <span>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

// The start of the error of a source that gave fewer bytes than announced.
inline constexpr const char* kShortSourceRead = "Leitura curta da origem";

// Hands the entry's first `length` bytes (its extents in order, or `size`
// bytes from `offset`) to `sink` in pieces of at most 1 MiB; the checks of
// the program closing come between two pieces. Fails with the
// sink's error, with kUploadStopped when the program is closing, or with
// kShortSourceRead when the source gives fewer than `length` bytes.
Status stream_entry(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                    const std::function<Status(std::span<const std::uint8_t>)>& sink);

}  // namespace quarno::cloud
