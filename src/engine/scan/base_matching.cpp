/*
 * Pairs raw finds with carves of equal extension and size to correct a guessed partition base,
 * whichever of the two turns up first. match_find_to_carves looks back at earlier carves and
 * register_carve looks back at waiting finds; both work on the maps and layer placements in
 * EngineState. Entries already listed are moved later: take_due_relabels collects the corrections,
 * apply_due_relabels carries them out, and relist_offsets then rebuilds the offset sets.
 */
#include "engine/scan/base_matching.hpp"

#include <algorithm>

namespace quarno::engine {

// With base 0, a find at 8192 and a carve at 1056768 give 1048576, a multiple of 512 and so
// usable. A carve at 8292 would give 100 and be refused.
std::optional<std::uint64_t> matched_base(std::uint64_t base, std::uint64_t carved, std::uint64_t found) {
    const auto candidate = shift_offset(base, found, carved);
    if (!candidate || *candidate % 512 != 0) return std::nullopt;
    return candidate;
}

void match_find_to_carves(EngineState& state, fs::RecoveredEntry& find) {
    LayerPlacement* placement = state.placement_of(find.source_layer);
    if (placement == nullptr || placement->base.fixed || state.carved_by_key.empty()) return;
    const auto carves = state.carved_by_key.find(SizeKey{find.ext, find.size});
    if (carves == state.carved_by_key.end()) return;
    // Carves are tried in the order they were registered; one that gives no usable base is passed
    // over.
    for (const std::uint64_t carved : carves->second) {
        const auto base = matched_base(placement->base.base, carved, find.offset);
        if (!base) continue;
        placement->fix_at(*base);
        // Runs move with the find (exFAT finds get runs only from the FAT of
        // a boot sector, whose base is no longer a guess).
        shift_runs(find.runs, find.offset, carved);
        // Set after the runs have moved, because shift_runs needs the old offset to know the
        // distance.
        find.offset = carved;
        return;
    }
}

void register_carve(EngineState& state, const SizeKey& key, std::uint64_t at) {
    if (!state.both_bases_fixed()) state.carved_by_key[key].push_back(at);
    const auto pending = state.pending_by_key.find(key);
    if (pending == state.pending_by_key.end()) return;
    for (const PendingFind& find : pending->second) {
        LayerPlacement* placement = state.placement_of(find.layer);
        // A layer whose base is already settled is skipped, so a later match cannot replace it.
        if (placement == nullptr || placement->base.fixed) continue;
        if (const auto base = matched_base(placement->base.base, at, find.offset)) placement->fix_at(*base);
    }
}

std::vector<DueRelabel> take_due_relabels(EngineState& state) {
    std::vector<DueRelabel> due;
    for (LayerPlacement* placement : {&state.ntfs, &state.exfat}) {
        if (!placement->relabel_from) continue;
        due.push_back(DueRelabel{placement->layer, *placement->relabel_from, placement->base.base});
        placement->relabel_from.reset();
    }
    return due;
}

std::vector<std::size_t> apply_due_relabels(std::span<const DueRelabel> due, std::size_t metadata_entries,
                                            const source::DeviceSource& source, std::span<fs::RecoveredEntry> slice,
                                            std::size_t first) {
    // With 100 metadata entries and a slice of 50 that starts at index 80, the first 20 are
    // skipped. The comparison keeps the subtraction from wrapping once the slice starts past them.
    const std::size_t metadata_in_slice =
        metadata_entries > first ? std::min(metadata_entries - first, slice.size()) : 0;
    const auto raw_finds = slice.subspan(metadata_in_slice);
    for (const DueRelabel& relabel : due) relabel_partition_entries(source, raw_finds, relabel.layer, relabel.from, relabel.to);
    std::vector<std::size_t> moved;
    // Positions count from the start of the slice, not of the job, and an entry is listed once
    // even if several relabels apply to it.
    for (std::size_t i = metadata_in_slice; i < slice.size(); ++i)
        if (std::any_of(due.begin(), due.end(), [&](const DueRelabel& r) { return moves_with_base(slice[i], r.layer); }))
            moved.push_back(i);
    return moved;
}

void relist_offsets(EngineState& state, fs::EntryView entries) {
    // Both sets are emptied first, or the places the finds have left would still pass for listed.
    state.accepted_offsets.clear();
    state.live_offsets.clear();
    // Content checks have replaced the readers' statuses of the moved finds;
    // those count as live, so at worst a later live find there is taken for
    // the one already listed.
    for (const fs::RecoveredEntry& entry : entries) state.note_listed(entry.offset, entry.status != "deleted");
}

}  // namespace quarno::engine
