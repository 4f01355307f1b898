#pragma once
// Where a file system's raw-pass finds really lie. Loose NTFS records and
// exFAT entry sets name clusters, not bytes, so their places depend on a
// partition base (the NTFS volume start, the exFAT cluster heap) that starts
// as a guess. These functions confirm or correct one base and move the finds
// that were placed with it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// One layer's base: a guess until `fixed`, which it becomes at most once.
struct PartitionBase {
    std::uint64_t base = 0;
    bool fixed = false;
    bool operator==(const PartitionBase&) const = default;
};

// Partition starts that partitioning tools commonly use, tried in this order
// when a find's content is not at its guessed place.
inline constexpr std::array<std::uint64_t, 9> kCandidateStarts = {
    0, 32'256, 1'048'576, 16'777'216, 17'825'792, 134'217'728, 135'266'304, 209'715'200, 210'763'776};

// value + (to − from) when that lies in [0, 2^64), computed without overflow.
std::optional<std::uint64_t> shift_offset(std::uint64_t value, std::uint64_t from, std::uint64_t to);

// Moves every run by (to − from); a run that would fall below 0 lands on 0.
void shift_runs(std::span<fs::ByteRun> runs, std::uint64_t from, std::uint64_t to);

// Whether the bytes at `offset` begin with the signature of `ext` (false when
// the extension has none, or the read comes back short).
bool content_matches_ext(const source::DeviceSource& source, std::uint64_t offset, std::string_view ext);

// Whether a correction of `layer`'s base moves `entry`: an entry of that
// layer whose data is not resident (resident data was found at its real
// place, inside its record).
bool moves_with_base(const fs::RecoveredEntry& entry, std::string_view layer);

// Moves every entry of `layer` from a volume placed at `old_base` to one at
// `new_base`, and checks its signature at the new place: found → "active",
// missing → "overwritten", no signature for the extension → status kept. An
// entry whose new place would fall outside the source stays where it was and
// becomes "overwritten". Resident entries are left as they are. Reads the
// source.
void relabel_partition_entries(const source::DeviceSource& source, std::span<fs::RecoveredEntry> entries,
                               std::string_view layer, std::uint64_t old_base, std::uint64_t new_base);

// Checks one find at its place. Its content there fixes the base as it is;
// while the base is a guess, finding the content under one of the candidate
// starts corrects the base and moves this find (only this one). Anything else
// marks it "overwritten". Resident finds, and finds whose extension has no
// signature, are left alone.
void reanchor_entry(const source::DeviceSource& source, fs::RecoveredEntry& entry, PartitionBase& base);

}  // namespace quarno::engine
