#include "engine/job/scan_state.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <shared_mutex>

namespace quarno::engine {

std::string scan_id_at(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // duration_cast truncates toward zero, which for readings after 1970 is
    // whole seconds × 1000 plus the truncated milliseconds of the fraction.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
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
    auto& list = job.entries;
    const std::size_t need = list.size() + slice.size();
    if (need > list.capacity()) list.reserve(std::max(need, list.size() + list.size() / 2));
    list.insert(list.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
    job.fs_count = list.size();
}

void reserve_entries(ScanState& job, std::size_t extra) {
    // Below this a growth in place takes a few milliseconds at most.
    constexpr std::size_t kGrowOutsideFrom = 1 << 16;
    std::vector<fs::RecoveredEntry> bigger;
    {
        std::shared_lock lock(job.mutex);
        const auto& list = job.entries;
        const std::size_t need = list.size() + extra;
        if (list.size() < kGrowOutsideFrom || need <= list.capacity()) return;
        bigger.reserve(std::max(need, list.size() + list.size() / 4));
    }
    // Fresh memory costs a page fault per page on first touch: taken here,
    // so that the move under the lock below only copies the records.
    std::memset(static_cast<void*>(bigger.data()), 0, bigger.capacity() * sizeof(fs::RecoveredEntry));
    std::unique_lock lock(job.mutex);
    bigger.insert(bigger.end(), std::make_move_iterator(job.entries.begin()), std::make_move_iterator(job.entries.end()));
    job.entries.swap(bigger);
    lock.unlock();
    // `bigger` now holds the old list's moved-from records, freed here
    // without the lock.
}

}  // namespace quarno::engine
