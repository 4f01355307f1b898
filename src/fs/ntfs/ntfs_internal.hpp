#pragma once
// Shared between the record parser and the MFT walk: the parse of a record
// with everything it found, '$' metadata files included (the walk needs the
// MFT's own record to find the rest of the table).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/endian.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs::ntfs::detail {

// One stretch of a non-resident attribute: `file_pos` is where it starts in
// the attribute's own bytes, so gaps (sparse stretches) stay visible.
struct Extent {
    std::uint64_t file_pos = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

std::vector<Extent> decode_extents(ByteView area, std::uint64_t real_size, std::uint64_t partition_base,
                                   std::uint64_t cluster_size);

struct ParsedRecord {
    std::string name;  // empty when the record holds no usable file name
    std::uint64_t parent = 0;
    std::uint64_t size = 0;
    std::vector<ByteRun> runs;
    std::vector<Extent> extents;  // the non-resident data's stretches, when it has them
    bool directory = false;
    bool deleted = false;
    bool resident = false;  // the data attribute kept its value inside the record
};

// With `decode_runs` false a non-resident data attribute gives its size but
// no extents (for records whose runs will not be kept anyway).
std::optional<ParsedRecord> parse_record_full(std::span<std::uint8_t> record, std::uint64_t partition_base,
                                              std::uint64_t cluster_size, std::uint64_t record_offset,
                                              bool decode_runs = true);

}  // namespace quarno::fs::ntfs::detail
