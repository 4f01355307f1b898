#pragma once
// What the carving run's reader sends: a chunk and the signatures found in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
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

// An allocator whose new elements are left unset. A chunk's buffer is read
// into straight away; zero-filling a fresh one first meant a pass over fresh
// memory (a page fault per page) before the read, where the read itself
// now faults it in.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using ChunkBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

struct CarveChunk {
    ChunkBytes data;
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
