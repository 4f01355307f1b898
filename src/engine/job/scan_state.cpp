/*
 * Creates jobs, copies them and grows their entry lists. A large slice goes in by two steps:
 * stage_entries lays it out for the list length it reads, then append_entries links it in under
 * the caller's exclusive lock. Both appends take fs_count from the list afterwards, so the two
 * agree.
 */
#include "engine/job/scan_state.hpp"

#include <shared_mutex>

namespace quarno::engine {

std::string scan_id_at(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // duration_cast truncates toward zero, which for readings after 1970 is
    // whole seconds × 1000 plus the truncated milliseconds of the fraction.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // A clock 5 ms before 1970 gives "scan_0"; a bare cast would wrap to a huge number.
    return "scan_" + std::to_string(ms > 0 ? static_cast<unsigned long long>(ms) : 0ULL);
}

ScanStatePtr new_scan_state(std::string device_path, std::string exts_label) {
    auto job = std::make_shared<ScanState>();
    job->id = scan_id_at(std::chrono::system_clock::now());
    job->device_path = std::move(device_path);
    job->exts_label = std::move(exts_label);
    job->status = kStatusRunning;
    job->message = kPhaseStarting;
    job->started_at = std::chrono::steady_clock::now();
    return job;
}

ScanFields snapshot(const ScanState& job) {
    std::shared_lock lock(job.mutex);
    return static_cast<const ScanFields&>(job);
}

void append_entries(ScanFields& job, std::vector<fs::RecoveredEntry>&& slice) {
    job.entries.append(std::move(slice));
    job.fs_count = job.entries.size();
}

fs::EntryList::Staged stage_entries(const ScanState& job, std::vector<fs::RecoveredEntry>&& slice) {
    std::size_t at_size = 0;
    {
        std::shared_lock lock(job.mutex);
        at_size = job.entries.size();
    }
    // Laid out for at_size, so no other append may come between this and append_entries.
    return fs::EntryList::stage(std::move(slice), at_size);
}

void append_entries(ScanFields& job, fs::EntryList::Staged&& slice) {
    job.entries.append(std::move(slice));
    job.fs_count = job.entries.size();
}

}  // namespace quarno::engine
