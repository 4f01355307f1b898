#pragma once
// The per-sector signature test of one raw block, run on the worker pool.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/piece_pool.hpp"

#include "carve/file_kind.hpp"
#include "core/endian.hpp"

namespace quarno::engine {

// What the test of one block reads, and nothing else: it touches no engine
// state, so any number of sector indexes may be tested at once.
struct SectorTest {
    ByteView data;              // the whole block, overlap included
    std::uint64_t step = 512;   // distance between tested positions (the sector size)
    carve::KindMask kinds = carve::kAllKinds;
    bool office_only = false;   // docx/xlsx wanted but not zip: plain archives do not count
};

struct BlockHit {
    std::uint64_t position = 0;  // within the block
    carve::FileKind kind = carve::FileKind::Jpg;
    bool operator==(const BlockHit&) const = default;
};

// The signature found at sector `index` of the block, if any.
std::optional<BlockHit> engine_scan_closure(const SectorTest& test, std::uint64_t index);

// Whether the first 4 KiB of a ZIP header show the part names of an Office
// package ("[Content_Types].xml", "word/" or "xl/").
bool looks_like_office_package(ByteView rest);

// Tests sector indexes 0 .. count − 1 on `pool`, at least 512 indexes per
// task, and gives the hits in ascending position order.
std::vector<BlockHit> scan_block_signatures(const SectorTest& test, std::uint64_t count, PiecePool& pool);

// The least number of sector indexes one pool task takes.
inline constexpr std::uint64_t kSectorsPerTask = 512;

}  // namespace quarno::engine
