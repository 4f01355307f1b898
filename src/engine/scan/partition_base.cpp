/*
 * Moves finds by the distance between two partition bases and judges the new place by the
 * signature bytes read there. reanchor_entry tests a single find and may settle the base it is
 * given, while relabel_partition_entries carries a known correction over a list of finds. Both
 * shift an entry's offset and its runs by the same distance, so the old base must be the one the
 * entry was placed with.
 */
#include "engine/scan/partition_base.hpp"

#include <limits>

#include "engine/scan/scan_filter.hpp"

namespace quarno::engine {
namespace {

constexpr std::string_view kActive = "active";
constexpr std::string_view kOverwritten = "overwritten";

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::optional<std::uint64_t> shift_offset(std::uint64_t value, std::uint64_t from, std::uint64_t to) {
    // The difference is taken in the direction that cannot wrap. From 4096 to 0, a value of 5000
    // becomes 904, while 4000 gives nothing.
    if (to >= from) {
        const std::uint64_t up = to - from;
        if (up > kMax - value) return std::nullopt;
        return value + up;
    }
    const std::uint64_t down = from - to;
    if (down > value) return std::nullopt;
    return value - down;
}

void shift_runs(std::span<fs::ByteRun> runs, std::uint64_t from, std::uint64_t to) {
    for (fs::ByteRun& run : runs) {
        // Past 2^64 cannot happen for a run that was on the source, but a
        // corrupt record must not wrap around to a small offset.
        run.offset = shift_offset(run.offset, from, to).value_or(to >= from ? kMax : 0);
    }
}

bool content_matches_ext(const source::DeviceSource& source, std::uint64_t offset, std::string_view ext) {
    const auto magic = magic_for_ext(ext);
    if (magic.empty() || offset >= source.size) return false;
    const source::ReadResult read = source::read_at(source, offset, magic.size());
    return starts_with_magic(read.bytes, magic);
}

bool moves_with_base(const fs::RecoveredEntry& entry, std::string_view layer) {
    return entry.source_layer == layer && !entry.resident;
}

void relabel_partition_entries(const source::DeviceSource& source, std::span<fs::RecoveredEntry> entries,
                               std::string_view layer, std::uint64_t old_base, std::uint64_t new_base) {
    for (fs::RecoveredEntry& entry : entries) {
        if (!moves_with_base(entry, layer)) continue;
        const auto moved = shift_offset(entry.offset, old_base, new_base);
        // Tested before anything is written, so offset and runs stay in step for an entry that
        // cannot move.
        if (!moved || *moved >= source.size) {
            entry.status = kOverwritten;
            continue;
        }
        entry.offset = *moved;
        shift_runs(entry.runs, old_base, new_base);
        if (magic_for_ext(entry.ext).empty()) continue;
        entry.status = content_matches_ext(source, entry.offset, entry.ext) ? kActive : kOverwritten;
    }
}

void reanchor_entry(const source::DeviceSource& source, fs::RecoveredEntry& entry, PartitionBase& base) {
    // Resident data lies where its record was found, whatever the base: its
    // content neither confirms a base nor may be moved by a candidate.
    if (entry.resident || magic_for_ext(entry.ext).empty()) return;
    // A match leaves the status alone, so a deleted find stays deleted.
    if (content_matches_ext(source, entry.offset, entry.ext)) {
        base.fixed = true;
        return;
    }
    if (!base.fixed) {
        for (const std::uint64_t start : kCandidateStarts) {
            // Each candidate is measured from the guess: with base 1'048'576 and start 32'256,
            // offset 5'242'880 is tried at 4'226'560.
            const auto at = shift_offset(entry.offset, base.base, start);
            if (!at || *at >= source.size) continue;
            if (!content_matches_ext(source, *at, entry.ext)) continue;
            // The runs must shift while base still holds the guess, since that is where the
            // distance starts.
            shift_runs(entry.runs, base.base, start);
            entry.offset = *at;
            base = PartitionBase{start, true};
            return;
        }
    }
    // Offset, runs and base are all unchanged here, so a later find can still correct a guess.
    entry.status = kOverwritten;
}

}  // namespace quarno::engine
