#pragma once
// The per-sector signature test and the two byte rules it shares with the end
// finders. detect_signature runs at every sector of a disk: it allocates
// nothing, reads only what it needs and decides on the first byte first.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "carve/file_kind.hpp"

namespace quarno::carve {

// The kind whose signature starts at `data`, among the wanted `kinds`, or
// kNoKind. `len` is the number of bytes from `data` to the end of the buffer.
std::uint8_t detect_signature(const std::uint8_t* data, std::size_t len, KindMask kinds);

// The length of the MPEG audio Layer III frame whose header starts at `data`,
// or nullopt when no valid header starts there.
std::optional<std::size_t> mpeg_frame_len(const std::uint8_t* data, std::size_t len);

// Whether the 509 bytes from `data` (after a UTF-8 byte-order mark) read as
// prose: valid UTF-8, no control bytes, enough letters, digits and separators.
bool looks_like_text(const std::uint8_t* data, std::size_t len);

}  // namespace quarno::carve
