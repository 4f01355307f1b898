// The scan job record: its id, its initial state, the selection's label and
// the "recovered" mark.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/scan/scan_job.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Checks the scan job record without running a scan: how its id is derived from the wall clock,
// which values a new job starts with, how a selection is turned into a label, and how entries are
// marked as recovered. Marking works on the job's own entry list and raises its revision only when
// an entry matched, so an unchanged revision means an unchanged list.
TEST(ScanState, IdIsWholeMillisecondsSince1970) {
    struct Case {
        system_clock::time_point at;
        const char* id;
    };
    const Case cases[] = {
        {system_clock::time_point{}, "scan_0"},
        {system_clock::time_point{milliseconds(1'718'000'000'000)}, "scan_1718000000000"},
        // The fraction of a millisecond is dropped, not rounded.
        {system_clock::time_point{milliseconds(1'718'000'000'123)} + std::chrono::microseconds(999),
         "scan_1718000000123"},
        // A clock that reads before 1970 gives 0.
        {system_clock::time_point{} - std::chrono::seconds(5), "scan_0"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_id_at(c.at), c.id);
}

TEST(ScanState, NewJobStartsRunningWithNothingFound) {
    // The two clock readings bracket the creation, so the id can be checked without knowing the
    // exact moment.
    const auto before = system_clock::now();
    const ScanStatePtr job = new_scan_state("/imgs/disk.img", "jpg, pdf");
    const auto after = system_clock::now();
    const ScanFields s = snapshot(*job);
    EXPECT_EQ(s.device_path, "/imgs/disk.img");
    EXPECT_EQ(s.exts_label, "jpg, pdf");
    EXPECT_EQ(s.status, "running");
    EXPECT_EQ(s.message, "Iniciando...");
    EXPECT_TRUE(s.entries.empty());
    EXPECT_FALSE(s.error.has_value());
    // The counters are unsigned and cannot cancel each other out, so one sum covers them all.
    EXPECT_EQ(s.total_bytes + s.scanned_bytes + s.fs_count + s.carved_count + s.elapsed_secs, 0u);
    EXPECT_EQ(s.speed_mb_s, 0.0);
    EXPECT_FALSE(s.eta_secs.has_value());
    EXPECT_EQ(s.source, nullptr);
    // The id comes from the wall clock at creation.
    ASSERT_TRUE(s.id.starts_with("scan_"));
    // Skips the five characters of "scan_" and parses the milliseconds. The bounds below are
    // truncated to milliseconds like the id, so equal values must be allowed.
    const auto ms = std::stoull(s.id.substr(5));
    EXPECT_GE(ms, static_cast<unsigned long long>(
                      std::chrono::duration_cast<milliseconds>(before.time_since_epoch()).count()));
    EXPECT_LE(ms, static_cast<unsigned long long>(
                      std::chrono::duration_cast<milliseconds>(after.time_since_epoch()).count()));
}

TEST(ScanState, SelectionLabel) {
    EXPECT_EQ(exts_label(std::nullopt), "todas");
    EXPECT_EQ(exts_label(std::set<std::string>{"xlsx", "docx", "pdf"}), "docx, pdf, xlsx");
    EXPECT_EQ(exts_label(std::set<std::string>{"pdf"}), "pdf");
    // Plain byte order: upper case before lower case, shorter prefix first.
    EXPECT_EQ(exts_label(std::set<std::string>{"b", "B", "bb"}), "B, b, bb");
}

TEST(ScanState, MarkEntriesRecoveredFindsTheIdsOnly) {
    const ScanStatePtr job = new_scan_state("x", "todas");
    for (std::uint64_t id = 1; id <= 3; ++id) {
        job->entries.push_back(scan_fixture::entry("NTFS", "jpg", id * 4096));
        // The fixture leaves the id unset, so it is given here. Ids start at 1, which puts id 2 at
        // index 1.
        job->entries.back().id = id;
    }
    // A copy taken before any marking, used to show that an unknown id changes nothing and that
    // the neighbours of a marked entry keep all their fields.
    const auto untouched = job->entries;

    const std::uint64_t absent[] = {99};
    mark_entries_recovered(*job, absent, "10:00");
    EXPECT_EQ(job->entries, untouched);
    EXPECT_EQ(job->entries_revision, 0u);

    const std::uint64_t second[] = {2};
    mark_entries_recovered(*job, second, "14:05");
    EXPECT_EQ(job->entries_revision, 1u);
    EXPECT_EQ(job->entries[1].status, "recovered");
    EXPECT_EQ(job->entries[1].recovered_at, "14:05");
    EXPECT_EQ(job->entries[0], untouched[0]);
    EXPECT_EQ(job->entries[2], untouched[2]);
}

}  // namespace
