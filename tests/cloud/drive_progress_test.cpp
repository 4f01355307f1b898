/*
 * Checks that progress reports count only for the run that holds the record. Each begin call hands
 * out a run id, and every later report carries it. One record passes through a recovery, a live
 * stream and a second recovery, so each group of checks builds on the state the one before left.
 */
#include <gtest/gtest.h>

#include "cloud/drive_progress.hpp"

namespace quarno::cloud {
namespace {

TEST(DriveProgress, AStoppedRunCannotTouchTheRunThatReplacedIt) {
    DriveUploadProgress record;
    const auto old_run = begin_recovery_run(record, 10, true);
    progress_set_zips_total(record, old_run, 3);
    progress_sent(record, old_run, 4, "A_lote_001.zip (4 arquivos)", true);

    const auto new_run = begin_streaming_run(record);
    EXPECT_NE(new_run, old_run);
    // The old job's in-flight uploads end now: none of it may show.
    progress_sent(record, old_run, 1, "late.jpg");
    progress_failed(record, old_run, 2, "late: erro");
    progress_finish(record, old_run, true);

    progress_add_total(record, new_run, 2);
    progress_sent(record, new_run, 1, "live.jpg");
    const auto& p = record;
    EXPECT_TRUE(p.running);
    EXPECT_EQ(p.phase, kPhaseStreaming);
    EXPECT_EQ(p.sent, 1u);
    EXPECT_EQ(p.total, 2u);
    EXPECT_EQ(p.errors, 0u);
    EXPECT_EQ(p.last_file, "live.jpg");
    EXPECT_FALSE(p.last_error);
    EXPECT_EQ(p.zips_done, 1u);  // a live stream keeps the ZIP counters
    EXPECT_EQ(p.zips_total, 3u);

    // Finishing with false ends the run but keeps its phase; with true, as below, the phase
    // becomes kPhaseDone.
    progress_finish(record, new_run, false);
    EXPECT_FALSE(p.running);
    EXPECT_EQ(p.phase, kPhaseStreaming);

    const auto third = begin_recovery_run(record, 5, false);
    progress_failed(record, third, 1, "x: y");
    progress_finish(record, third, true);
    // Unlike the stream, a recovery run clears the ZIP total of 3 left from the first run.
    EXPECT_EQ(p.zips_total, 0u);
    EXPECT_EQ(p.errors, 1u);
    EXPECT_EQ(p.last_error, "x: y");
    EXPECT_EQ(p.phase, kPhaseDone);
}

}  // namespace
}  // namespace quarno::cloud
