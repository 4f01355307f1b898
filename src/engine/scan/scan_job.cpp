/*
 * Starts a scan on a detached thread and later marks its recovered entries. The job is created
 * first and shared with the thread, so a failure to start and an exception during the scan both
 * end up as its error state, written under the job's lock.
 */
#include "engine/scan/scan_job.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "engine/scan/scan_engine.hpp"

namespace quarno::engine {
namespace {

// A scan that could not run to its end (the system refused a thread or
// memory) must not be left looking as if it still ran.
void record_engine_failure(ScanState& job, const char* what) {
    std::unique_lock lock(job.mutex);
    job.status = kStatusError;
    job.error = std::string("Erro na varredura: ") + what;
}

}  // namespace

std::string exts_label(const ExtSelection& exts) {
    if (!exts) return "todas";
    std::string label;
    for (const std::string& ext : *exts) {  // std::set<std::string> keeps byte order
        if (!label.empty()) label += ", ";
        label += ext;
    }
    return label;
}

ScanStatePtr start_scan(std::string device_path, bool include_carving, ExtSelection exts, bool ignore_sys,
                        SharedFlag cancel, SharedFlag pause, std::uint64_t entry_ceiling) {
    // Must come before the input is built: the moves below leave device_path and exts without
    // their values.
    ScanStatePtr job = new_scan_state(device_path, exts_label(exts));
    EngineInput input{std::move(device_path), job,        std::move(cancel), std::move(pause),
                      std::move(exts),         ignore_sys, include_carving,   entry_ceiling};
    try {
        // The thread owns its input, so nothing refers to this call's locals after it returns.
        // std::thread throws when the system refuses a thread.
        std::thread(engine_scan_thread, std::move(input)).detach();
    } catch (const std::exception& e) {
        record_engine_failure(*job, e.what());
    }
    return job;
}

void engine_scan_thread(EngineInput input) {
    // An exception leaving a thread's function would end the whole process, so it is turned into
    // the job's error here.
    try {
        run_scan(input);
    } catch (const std::exception& e) {
        record_engine_failure(*input.job, e.what());
    }
}

void mark_entries_recovered(ScanState& job, std::span<const std::uint64_t> ids, const std::string& time) {
    // Built before the lock is taken, to keep the exclusive hold short; repeated ids collapse.
    const std::unordered_set<std::uint64_t> wanted(ids.begin(), ids.end());
    std::unique_lock lock(job.mutex);
    bool changed = false;
    for (fs::RecoveredEntry& e : job.entries) {
        if (!wanted.contains(e.id)) continue;
        e.recovered_at = time;
        e.status = "recovered";
        changed = true;
    }
    // Raised once per call, not per entry: marking three entries adds 1.
    if (changed) ++job.entries_revision;
}

}  // namespace quarno::engine
