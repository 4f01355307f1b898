// Pause, resume and stop from another thread while a multi-gigabyte sparse
// image scans, and the progress a watcher sees. The scans here are stopped
// early, so the size costs nothing but makes sure the end is never reached
// by accident.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/scan/scan_job.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint64_t kGiB = 1ull << 30;

class ScanControl : public ::testing::Test {
protected:
    void start(std::uint64_t size, bool paused_from_start = false) {
        image_ = scan_fixture::write_image(dir_.path() / "big.img", size);
        pause_flag_ = scan_fixture::flag(paused_from_start);
        job_ = start_scan(image_.string(), true, std::nullopt, false, cancel_, pause_flag_);
        if (paused_from_start) pause();
    }

    // What the pause and resume endpoints do to a job.
    void pause() {
        *pause_flag_ = true;
        std::unique_lock lock(job_->mutex);
        if (job_->status != "running") return;
        job_->status = "paused";
        job_->message = "Pausado — clique em Retomar para continuar";
        job_->speed_mb_s = 0;
    }
    void resume() {
        *pause_flag_ = false;
        std::unique_lock lock(job_->mutex);
        if (job_->status != "paused") return;
        job_->status = "running";
        job_->message = "Escaneando disco...";
    }
    void stop() { *cancel_ = true; }

    ScanFields now() const { return snapshot(*job_); }

    // Waits until the covered bytes have not changed for `window`: the block
    // in hand and those queued before the pause may still be counted first.
    std::uint64_t wait_for_quiet(milliseconds window) {
        std::uint64_t last = now().scanned_bytes;
        for (auto quiet_since = Clock::now(); Clock::now() - quiet_since < window;) {
            std::this_thread::sleep_for(milliseconds(10));
            if (const std::uint64_t n = now().scanned_bytes; n != last) {
                last = n;
                quiet_since = Clock::now();
            }
        }
        return last;
    }

    // A pause is judged over several times what one block took here (slow
    // builds such as the thread sanitizer's take far longer per block).
    milliseconds block_time_ = milliseconds(0);
    void time_first_block() {
        const auto started = Clock::now();
        wait_until([](const ScanFields& f) { return f.scanned_bytes > 0; });
        block_time_ = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    }
    milliseconds quiet_window() const { return milliseconds(500) + 3 * block_time_; }

    template <class Pred>
    ScanFields wait_until(Pred pred, milliseconds limit = milliseconds(60'000)) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            ScanFields s = now();
            if (pred(s) || Clock::now() > deadline) return s;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    // Ends the job and checks that it ended promptly, cancelled, with nothing
    // of it left running.
    ScanFields stop_and_check(milliseconds within) {
        const auto stopped_at = Clock::now();
        stop();
        const ScanFields end = scan_fixture::wait_for_end(job_);
        EXPECT_LT(Clock::now() - stopped_at, within);
        EXPECT_EQ(end.status, "cancelled");
        EXPECT_EQ(end.message, "Cancelado");
        EXPECT_EQ(end.eta_secs, 0u);
        EXPECT_LT(end.scanned_bytes, end.total_bytes);
        return end;
    }

    scan_fixture::TempDir dir_;
    scan_fixture::AppDataScope appdata_{dir_.path() / "app"};
    std::filesystem::path image_;
    std::shared_ptr<std::atomic<bool>> cancel_ = scan_fixture::flag();
    std::shared_ptr<std::atomic<bool>> pause_flag_;
    ScanStatePtr job_;
};

TEST_F(ScanControl, PauseFreezesTheRawPassResumeContinuesStopEnds) {
    start(8 * kGiB);
    time_first_block();
    pause();
    const std::uint64_t frozen = wait_for_quiet(quiet_window());
    std::this_thread::sleep_for(quiet_window());
    ScanFields s = now();
    EXPECT_EQ(s.scanned_bytes, frozen);
    EXPECT_EQ(s.status, "paused");

    resume();
    s = wait_until([&](const ScanFields& f) { return f.scanned_bytes > frozen; });
    EXPECT_GT(s.scanned_bytes, frozen);
    EXPECT_EQ(s.status, "running");
    stop_and_check(milliseconds(2000));
}

TEST_F(ScanControl, StopWhilePausedEndsWithinANap) {
    start(8 * kGiB);
    time_first_block();
    pause();
    wait_for_quiet(quiet_window());
    // Engine and reader each notice the stop within one 120 ms nap.
    const ScanFields end = stop_and_check(milliseconds(1000));
    EXPECT_GT(end.scanned_bytes, 0u);
}

TEST_F(ScanControl, PausedDuringTheMetadataLayer) {
    // The pause endpoint has acted before the raw pass began: the engine runs
    // here on a thread of the test, so that this order is certain.
    image_ = scan_fixture::write_image(dir_.path() / "big.img", 8 * kGiB);
    pause_flag_ = scan_fixture::flag(true);
    job_ = new_scan_state(image_.string(), "todas");
    job_->status = "paused";
    job_->message = "Pausado — clique em Retomar para continuar";
    std::thread engine(engine_scan_thread,
                       EngineInput{image_.string(), job_, cancel_, pause_flag_, std::nullopt, false, true});

    // The listing of the volumes waits while paused, like the raw pass: the
    // job stays in the metadata phase, reads nothing, and keeps the status
    // the user set.
    ScanFields s = wait_until([](const ScanFields& f) { return f.message == "Camada 1: Metadados (FAT32 / NTFS)"; });
    std::this_thread::sleep_for(milliseconds(400));
    s = now();
    EXPECT_EQ(s.message, "Camada 1: Metadados (FAT32 / NTFS)");
    EXPECT_EQ(s.status, "paused");
    EXPECT_EQ(s.scanned_bytes, 0u);
    EXPECT_FALSE(s.eta_secs.has_value());

    resume();
    wait_until([](const ScanFields& f) { return f.scanned_bytes > 0; });
    stop();
    engine.join();
    s = now();
    EXPECT_EQ(s.status, "cancelled");
    EXPECT_EQ(job_.use_count(), 1);
}

TEST_F(ScanControl, StopAtAnyMomentLeavesNothingRunning) {
    // Stops at varied moments of a scan, from right after the start on.
    for (const int delay_ms : {0, 1, 5, 20, 60, 150}) {
        cancel_ = scan_fixture::flag();
        start(8 * kGiB);
        std::this_thread::sleep_for(milliseconds(delay_ms));
        const auto stopped_at = Clock::now();
        stop();
        const ScanFields end = scan_fixture::wait_for_end(job_);
        EXPECT_LT(Clock::now() - stopped_at, milliseconds(2000)) << delay_ms;
        EXPECT_EQ(end.status, "cancelled") << delay_ms;
        EXPECT_LT(end.scanned_bytes, end.total_bytes) << delay_ms;
    }
}

TEST_F(ScanControl, ProgressOnlyGrowsAndEndsComplete) {
    start(kGiB / 4 + 12345);
    std::vector<ScanFields> seen;
    for (;;) {
        ScanFields s = now();
        const bool ended = s.status == "done";
        seen.push_back(std::move(s));
        if (ended) break;
        std::this_thread::sleep_for(milliseconds(1));
    }
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].scanned_bytes, seen[i - 1].scanned_bytes);
        EXPECT_GE(seen[i].elapsed_secs, seen[i - 1].elapsed_secs);
        // The estimate appears with the first counted block and stays.
        EXPECT_TRUE(seen[i].scanned_bytes == 0 || seen[i].eta_secs.has_value());
        EXPECT_TRUE(!seen[i - 1].eta_secs || seen[i].eta_secs.has_value());
        // Every block's figures are written together: a whole number of strides.
        EXPECT_TRUE(seen[i].scanned_bytes == seen[i].total_bytes || seen[i].scanned_bytes % 16'711'680 == 0)
            << seen[i].scanned_bytes;
    }
    const ScanFields& end = seen.back();
    EXPECT_EQ(end.message, "Concluído");
    EXPECT_EQ(end.scanned_bytes, end.total_bytes);
    EXPECT_EQ(end.eta_secs, 0u);
    EXPECT_GT(end.speed_mb_s, 0.0);
    scan_fixture::wait_for_end(job_);
}

}  // namespace
