/*
 * Checks the helpers that order a job's entries and pick which of them go on to a later step.
 * Entries are reduced to id, status and layer, and results are compared as id lists, so both the
 * choice and the order are pinned. The two selection tests share kJob, whose statuses and layers
 * each give a reason to keep or drop an entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/entry/entry_lists.hpp"

namespace quarno::fs {
namespace {

RecoveredEntry entry(std::uint64_t id, std::string status, std::string layer = "NTFS") {
    RecoveredEntry e;
    e.id = id;
    e.name = "f" + std::to_string(id);
    e.status = std::move(status);
    e.source_layer = std::move(layer);
    return e;
}

std::vector<std::uint64_t> ids(const std::vector<RecoveredEntry>& es) {
    std::vector<std::uint64_t> out;
    for (const auto& e : es) out.push_back(e.id);
    return out;
}

TEST(EntriesSortByStatus, MovesOnlyOverwrittenLastKeepingOrder) {
    std::vector<RecoveredEntry> es = {entry(1, "active"), entry(2, "overwritten"), entry(3, "deleted"),
                                      entry(4, "overwritten"), entry(5, "recovered")};
    entries_sort_by_status(es);
    EXPECT_EQ(ids(es), (std::vector<std::uint64_t>{1, 3, 5, 2, 4}));

    // No second key: many equal entries keep the order they were found in.
    std::vector<RecoveredEntry> many;
    // Ids divisible by three are overwritten, 34 of the 100. A handful of entries can keep their
    // order even under an unstable sort; this many would hardly do so.
    for (std::uint64_t i = 0; i < 100; ++i) many.push_back(entry(i, i % 3 == 0 ? "overwritten" : "active"));
    entries_sort_by_status(many);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < 100; ++i)
        if (i % 3 != 0) expected.push_back(i);
    for (std::uint64_t i = 0; i < 100; i += 3) expected.push_back(i);
    EXPECT_EQ(ids(many), expected);
}

const std::vector<RecoveredEntry> kJob = {
    entry(1, "active"),  entry(2, "deleted", "FAT32"), entry(3, "recovered"),
    entry(4, "overwritten"), entry(5, "active", "Carving"), entry(6, "active", "exFAT"),
};

TEST(SelectUnsentEntries, LeavesOutCarvingRecoveredOverwrittenAndQueued) {
    // Entry 3 is recovered, 4 overwritten and 5 carved, which leaves 1, 2 and 6. The second
    // argument holds queued ids; 99 matches nothing and is ignored.
    EXPECT_EQ(ids(select_unsent_entries(kJob, {})), (std::vector<std::uint64_t>{1, 2, 6}));
    EXPECT_EQ(ids(select_unsent_entries(kJob, {1, 6, 99})), (std::vector<std::uint64_t>{2}));
}

TEST(SelectForDriveRecovery, AllFlagOrRequestedIds) {
    EXPECT_EQ(ids(select_for_drive_recovery(kJob, true, {})), (std::vector<std::uint64_t>{1, 2, 3, 6}));
    // Without the flag, an empty id set selects nothing, not everything.
    EXPECT_TRUE(select_for_drive_recovery(kJob, false, {}).empty());
    // Asked for by id: taken whatever the layer or status, in list order.
    EXPECT_EQ(ids(select_for_drive_recovery(kJob, false, {5, 4, 42})), (std::vector<std::uint64_t>{4, 5}));
}

}  // namespace
}  // namespace quarno::fs
