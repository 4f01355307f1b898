/*
 * Turns one raw block into a list of file-signature hits. The sector indexes are split into ranges
 * on the pool, each range tests its indexes in turn, and a ZIP hit gets a second look when only
 * Office documents are wanted. Tasks share the read-only SectorTest and each fills a vector of its
 * own, so they need no lock.
 */
#include "engine/scan/scan_closure.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "carve/signature.hpp"

#include "core/piece_pool.hpp"

namespace quarno::engine {
namespace {

constexpr std::size_t kOfficeWindow = 4096;

bool contains(ByteView hay, std::string_view needle) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(needle.data());
    return std::search(hay.begin(), hay.end(), first, first + needle.size()) != hay.end();
}

}  // namespace

bool looks_like_office_package(ByteView rest) {
    // Near the block's end fewer than 4096 bytes may remain, and first() must not be asked for
    // more than the span holds.
    const ByteView window = rest.first(std::min(rest.size(), kOfficeWindow));
    constexpr std::array<std::string_view, 3> kPartNames = {"[Content_Types].xml", "word/", "xl/"};
    return std::any_of(kPartNames.begin(), kPartNames.end(), [&](std::string_view n) { return contains(window, n); });
}

std::optional<BlockHit> engine_scan_closure(const SectorTest& test, std::uint64_t index) {
    const std::uint64_t position = index * test.step;
    // With a step of 512, index 3 tests byte 1536; an index past the data gives no hit instead of
    // an invalid subspan.
    if (position >= test.data.size()) return std::nullopt;
    // Runs to the block's end, not the sector's, so a signature may reach into the overlap.
    const ByteView rest = test.data.subspan(static_cast<std::size_t>(position));
    const std::uint8_t kind = carve::detect_signature(rest.data(), rest.size(), test.kinds);
    if (kind == carve::kNoKind) return std::nullopt;
    const auto found = static_cast<carve::FileKind>(kind);
    if (found == carve::FileKind::Zip && test.office_only && !looks_like_office_package(rest)) return std::nullopt;
    return BlockHit{position, found};
}

std::vector<BlockHit> scan_block_signatures(const SectorTest& test, std::uint64_t count, PiecePool& pool) {
    // The pool blocks while idle and leaves a core to the reader thread;
    // spinning workers would starve it (see core/piece_pool.hpp).
    return gather_ranges(pool, static_cast<std::size_t>(count), kSectorsPerTask, [&](std::size_t first, std::size_t last) {
        std::vector<BlockHit> mine;
        for (std::size_t i = first; i < last; ++i) {
            if (auto hit = engine_scan_closure(test, i)) mine.push_back(*hit);
        }
        return mine;
    });
}

}  // namespace quarno::engine
