// Runs one desktop scan job on an image, as the desktop mode would, and prints
// the job's final state as one JSON object (entries in the saved-scan form).
//
//   quarno_engine_scan [options] IMAGE
//     --exts a,b,c       extension selection (default: none, i.e. everything)
//     --ignore-sys       leave operating-system and program files out
//     --no-carving       metadata layer only
//     --entry-ceiling N  the most memory (bytes) the job's entries may hold,
//                        in place of the machine's ceiling and limits
//     --control STEPS    ';'-separated steps run on this (the "desktop")
//                        thread while the engine runs:
//                          phase=TEXT   wait until the job's message is TEXT
//                          bytes=N      wait until scanned_bytes >= N
//                          sleep=MS     sleep
//                          pause        set the pause flag, as the pause endpoint does
//                          resume       clear it, as the resume endpoint does
//                          stop         set the stop flag
//                          mark=NAME    record scanned_bytes, entries and time under NAME
//                        a wait that sees the job end moves on.
//
// Besides the job's fields the output holds "marks", "progress_monotone"
// (every poll saw scanned_bytes, elapsed_secs and the entry count never go
// down), "polls", "lock_wait_ms" (the longest and the 99th percentile wait of
// a poll for the job's lock), "seconds" (wall time until the job ended) and
// "threads_left" (threads of this process beyond those present before the
// scan, once the engine has let go of the job; -1 where it cannot be counted).
// With QUARNO_SCAN_SUMMARY=1 in the environment the entries are left out of
// the output (only their count, in fs_count), so that a benchmark measures
// the scan and not the printing of its result. "vm_peak_bytes" is the most
// address space the process held (-1 where it cannot be told), taken before
// the output is made.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/scan/scan_job.hpp"
#include "fs/entry/entry_json.hpp"

namespace {

using namespace quarno::engine;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

int usage() {
    std::fputs("usage: quarno_engine_scan [--exts a,b] [--ignore-sys] [--no-carving] [--entry-ceiling N] "
               "[--control STEPS] IMAGE\n",
               stderr);
    return 2;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The most address space the process has held (VmPeak), in bytes; -1 where
// it cannot be read.
long long peak_address_space() {
#ifdef __linux__
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
#endif
    return -1;
}

int thread_count() {
#ifdef __linux__
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
#else
    return -1;
#endif
}

bool finished(const ScanFields& s) {
    return s.status == kStatusDone || s.status == kStatusCancelled || s.status == kStatusError;
}

// Watches the job from this thread, as the progress display would.
class Watcher {
public:
    explicit Watcher(const ScanState& job) : job_(job) {}

    // Every field but the entries, whose number goes to `entry_count`: a
    // poll every few milliseconds must not copy a list of millions.
    ScanFields poll(bool with_entries = false) {
        ScanFields s;
        {
            const auto asked = Clock::now();
            std::shared_lock lock(job_.mutex);
            waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            if (with_entries) s.entries = job_.entries;
            entry_count = job_.entries.size();
            s.id = job_.id, s.device_path = job_.device_path, s.status = job_.status, s.message = job_.message;
            s.exts_label = job_.exts_label, s.error = job_.error, s.started_at = job_.started_at;
            s.incomplete_note = job_.incomplete_note;
            s.total_bytes = job_.total_bytes, s.scanned_bytes = job_.scanned_bytes, s.fs_count = job_.fs_count;
            s.carved_count = job_.carved_count, s.elapsed_secs = job_.elapsed_secs, s.speed_mb_s = job_.speed_mb_s;
            s.eta_secs = job_.eta_secs, s.source = job_.source;
        }
        ++polls_;
        if (s.scanned_bytes < last_.scanned_bytes || s.elapsed_secs < last_.elapsed_secs || entry_count < last_count_)
            monotone_ = false;
        last_ = s;
        last_count_ = entry_count;
        return s;
    }

    std::size_t entry_count = 0;
    // How long each poll waited for the job's lock, in milliseconds.
    std::vector<double> waits_ms;

    template <class Pred>
    void wait_until(Pred pred) {
        for (;;) {
            const ScanFields s = poll();
            if (pred(s) || finished(s)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool monotone() const { return monotone_; }
    long polls() const { return polls_; }

private:
    const ScanState& job_;  // no handle of its own: the count below must see only the engine's
    ScanFields last_;
    std::size_t last_count_ = 0;
    bool monotone_ = true;
    long polls_ = 0;
};

// The pause and resume endpoints' effect on a running job.
void pause_job(ScanState& job, std::atomic<bool>& pause) {
    pause = true;
    std::unique_lock lock(job.mutex);
    if (job.status != kStatusRunning) return;
    job.status = kStatusPaused;
    job.message = kPhasePaused;
    job.speed_mb_s = 0;
    job.elapsed_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - job.started_at).count());
}

void resume_job(ScanState& job, std::atomic<bool>& pause) {
    pause = false;
    std::unique_lock lock(job.mutex);
    if (job.status != kStatusPaused) return;
    job.status = kStatusRunning;
    job.message = kPhaseRawPass;
}

// The polls' waits for the job's lock: the longest and the 99th percentile.
json lock_wait_summary(std::vector<double> waits) {
    if (waits.empty()) return json{{"max", 0.0}, {"p99", 0.0}};
    std::sort(waits.begin(), waits.end());
    return json{{"max", waits.back()}, {"p99", waits[std::min(waits.size() - 1, waits.size() * 99 / 100)]}};
}

json job_json(const ScanFields& s, bool with_entries) {
    json out;
    out["status"] = s.status;
    out["message"] = s.message;
    out["error"] = s.error ? json(*s.error) : json(nullptr);
    out["incomplete_note"] = s.incomplete_note ? json(*s.incomplete_note) : json(nullptr);
    out["id"] = s.id;
    out["device_path"] = s.device_path;
    out["exts_label"] = s.exts_label;
    out["total_bytes"] = s.total_bytes;
    out["scanned_bytes"] = s.scanned_bytes;
    out["fs_count"] = s.fs_count;
    out["carved_count"] = s.carved_count;
    out["elapsed_secs"] = s.elapsed_secs;
    out["speed_mb_s"] = s.speed_mb_s;
    out["eta_secs"] = s.eta_secs ? json(*s.eta_secs) : json(nullptr);
    out["has_source"] = s.source != nullptr;
    if (!with_entries) return out;
    json entries = json::array();
    for (const auto& e : s.entries) entries.push_back(quarno::fs::entry_to_json(e));
    out["entries"] = std::move(entries);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    quarno::log::install_logger();  // QUARNO_LOG chooses what reaches standard error
    ExtSelection exts;
    bool ignore_sys = false;
    bool carving = true;
    std::uint64_t entry_ceiling = 0;
    std::vector<std::string> steps;
    int i = 1;
    for (; i < argc - 1; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exts" && i + 1 < argc - 1) {
            const auto list = split(argv[++i], ',');
            exts.emplace(list.begin(), list.end());
        } else if (arg == "--ignore-sys") {
            ignore_sys = true;
        } else if (arg == "--no-carving") {
            carving = false;
        } else if (arg == "--entry-ceiling" && i + 1 < argc - 1) {
            const auto n = quarno::parse_u64(argv[++i]);
            if (!n || *n == 0) return usage();
            entry_ceiling = *n;
        } else if (arg == "--control" && i + 1 < argc - 1) {
            steps = split(argv[++i], ';');
        } else {
            return usage();
        }
    }
    if (i != argc - 1) return usage();

    // The worker pool keeps its threads between scans; start it first so the
    // thread count below sees only what a scan leaves behind.
#pragma omp parallel
    { static_cast<void>(0); }
    const int threads_before = thread_count();

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto pause = std::make_shared<std::atomic<bool>>(false);
    const auto started = Clock::now();
    ScanStatePtr job = start_scan(argv[argc - 1], carving, exts, ignore_sys, cancel, pause, entry_ceiling);
    Watcher watch(*job);
    json marks = json::object();

    for (const std::string& step : steps) {
        const auto eq = step.find('=');
        const std::string verb = step.substr(0, eq);
        const std::string arg = eq == std::string::npos ? "" : step.substr(eq + 1);
        if (verb == "phase") {
            watch.wait_until([&](const ScanFields& s) { return s.message == arg; });
        } else if (verb == "bytes") {
            const auto n = quarno::parse_u64(arg).value_or(0);
            watch.wait_until([&](const ScanFields& s) { return s.scanned_bytes >= n; });
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(quarno::parse_u64(arg).value_or(0)));
        } else if (verb == "pause") {
            pause_job(*job, *pause);
        } else if (verb == "resume") {
            resume_job(*job, *pause);
        } else if (verb == "stop") {
            *cancel = true;
        } else if (verb == "mark") {
            const ScanFields s = watch.poll();
            marks[arg] = {{"scanned_bytes", s.scanned_bytes}, {"entries", watch.entry_count},
                          {"status", s.status}, {"message", s.message},
                          {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()}};
        } else {
            std::fprintf(stderr, "unknown step: %s\n", step.c_str());
            *cancel = true;
            return 2;
        }
    }

    watch.wait_until([](const ScanFields&) { return false; });
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The engine thread drops its handle last thing; after that nothing of
    // the scan may still run.
    while (job.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int threads_left = -1;
    if (threads_before >= 0) {
        // A thread that has returned may still be on its way out of the kernel.
        for (int tries = 0; tries < 200 && thread_count() > threads_before; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        threads_left = thread_count() - threads_before;
    }

    const char* summary = std::getenv("QUARNO_SCAN_SUMMARY");
    const bool with_entries = !(summary && std::string(summary) == "1");
    const long long vm_peak = peak_address_space();
    json out = job_json(watch.poll(with_entries), with_entries);
    out["marks"] = std::move(marks);
    out["progress_monotone"] = watch.monotone();
    out["polls"] = watch.polls();
    out["lock_wait_ms"] = lock_wait_summary(watch.waits_ms);
    out["seconds"] = seconds;
    out["threads_left"] = threads_left;
    out["vm_peak_bytes"] = vm_peak;
    std::cout << out.dump() << '\n';
    return 0;
}
