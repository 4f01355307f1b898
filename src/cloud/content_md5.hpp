#pragma once
// MD5 checksums of what an upload sends, in the lower-case hexadecimal form
// that Drive lists as md5Checksum: a file already on Drive counts as the one
// to be sent only when its name, size and checksum all agree.
#include <cstdint>
#include <span>
#include <string>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

std::string md5_hex(std::span<const std::uint8_t> bytes);

// The checksum of the entry's first `length` bytes (its extents in order),
// read from the source in pieces of 1 MiB. Fails when the source gives fewer
// bytes, or with kUploadStopped when the program is closing.
Result<std::string> entry_md5(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                              std::uint64_t length);

}  // namespace quarno::cloud
