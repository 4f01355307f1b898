#pragma once
// The stored ZIP archive that carries a batch of found files to Drive: every
// entry stored (no compression), names flagged UTF-8, CRC-32 from zlib, no
// ZIP64. The archive is built in memory, so batches are kept small by the
// planner (zip_plan.hpp).
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quarno::cloud {

struct ZipItem {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The ZIP checksum (reflected 0xEDB88320, complemented): 0 for no bytes.
std::uint32_t zip_crc32(const std::uint8_t* data, std::size_t size);

// The names the items get inside the archive, in item order: slashes and
// backslashes become "_", and a name already taken (ASCII case ignored,
// generated names included) gets "_k" before its last full stop, with k the
// smallest count that makes it unique. Names are cut to 65535 bytes.
std::vector<std::string> zip_entry_names(const std::vector<ZipItem>& items);

// The length of the archive that build_zip writes for entries of these name
// and data lengths.
std::uint64_t zip_archive_size(const std::vector<std::string>& names, const std::vector<std::uint64_t>& data_sizes);

// The whole archive: local headers with names and data in item order, the
// central directory, the end record. An archive that would reach 4 GiB (its
// 32-bit sizes and offsets would wrap) is refused rather than written wrong.
Result<std::vector<std::uint8_t>> build_zip(const std::vector<ZipItem>& items);

}  // namespace quarno::cloud
