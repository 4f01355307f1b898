#pragma once
// What the carving run's reader sends: a chunk and the signatures found in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "carve/file_kind.hpp"

namespace quarno::cli {

inline constexpr std::uint64_t kChunkSize = 4 << 20;
// Chunks advance by this much, so each one's last 64 KiB is look-ahead only.
inline constexpr std::uint64_t kChunkStride = 0x3F0000;

struct SignatureHit {
    std::size_t offset;  // within the chunk
    carve::FileKind kind;
    bool operator==(const SignatureHit&) const = default;
};

struct CarveChunk {
    std::vector<std::uint8_t> data;
    std::uint64_t offset = 0;
    std::uint64_t unreadable_sectors = 0;
    bool is_last = false;
    std::vector<SignatureHit> hits;  // the signatures among the examined sectors, ascending

    // The bytes whose sectors are tested for a signature: the whole of the
    // last chunk, else those before the next chunk's start.
    std::uint64_t examined() const {
        return is_last ? data.size() : std::min<std::uint64_t>(kChunkStride, data.size());
    }
};

// A chunk shared by the carving thread and the threads that measure or
// write ahead of it: its bytes stay alive while any of them may need them.
using SharedChunk = std::shared_ptr<const CarveChunk>;

}  // namespace quarno::cli
