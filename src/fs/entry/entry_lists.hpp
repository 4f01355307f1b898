#pragma once
// The order in which lists of entries are shown, and the two selections of
// entries for upload. All work on the caller's list (held under the scan
// job's read lock, or a copy) and return copies.
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fs/entry/entry_list.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {

// Entries whose layer is this are outside the counts, the recoveries and the
// upload selections. No reader makes them; saved scans may carry them.
inline constexpr std::string_view kCarvingLayer = "Carving";

// Stable sort that only moves "overwritten" entries after all the others;
// entries of equal rank keep their order.
void entries_sort_by_status(std::vector<RecoveredEntry>& entries);

// Entries for live streaming to Drive: not "Carving", neither "recovered"
// nor "overwritten", and not already queued.
std::vector<RecoveredEntry> select_unsent_entries(EntryView entries,
                                                  const std::unordered_set<std::uint64_t>& queued_ids);

// Entries for a Drive recovery: with `all`, every entry that is not
// "Carving" and not "overwritten" (recovered ones included); otherwise
// exactly the entries whose id was asked for, whatever their layer or status.
std::vector<RecoveredEntry> select_for_drive_recovery(EntryView entries, bool all,
                                                      const std::unordered_set<std::uint64_t>& ids);

}  // namespace quarno::fs
