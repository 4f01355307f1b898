/*
 * Orders a list of entries in place and copies out the ones to upload; both selections walk the
 * list once and keep its order.
 */
#include "fs/entry/entry_lists.hpp"

#include <algorithm>

namespace quarno::fs {

void entries_sort_by_status(std::vector<RecoveredEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const RecoveredEntry& a, const RecoveredEntry& b) {
        // Two entries of the same rank compare false both ways, as a strict ordering must, so
        // overwritten, deleted, active becomes deleted, active, overwritten.
        return a.status != "overwritten" && b.status == "overwritten";
    });
}

std::vector<RecoveredEntry> select_unsent_entries(EntryView entries,
                                                  const std::unordered_set<std::uint64_t>& queued_ids) {
    std::vector<RecoveredEntry> out;
    for (const RecoveredEntry& e : entries) {
        if (e.source_layer == kCarvingLayer || e.status == "recovered" || e.status == "overwritten") continue;
        if (queued_ids.contains(e.id)) continue;
        out.push_back(e);
    }
    return out;
}

std::vector<RecoveredEntry> select_for_drive_recovery(EntryView entries, bool all,
                                                      const std::unordered_set<std::uint64_t>& ids) {
    std::vector<RecoveredEntry> out;
    for (const RecoveredEntry& e : entries) {
        // With `all` set, `ids` is not looked at; without it, an empty `ids` selects nothing.
        const bool take = all ? (e.source_layer != kCarvingLayer && e.status != "overwritten") : ids.contains(e.id);
        if (take) out.push_back(e);
    }
    return out;
}

}  // namespace quarno::fs
