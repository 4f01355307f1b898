#include "fs/entry/walk_control.hpp"

#include <chrono>
#include <thread>

namespace quarno::fs {

std::uint64_t entry_footprint(const RecoveredEntry& e) {
    // The strings' own heap blocks, and the record with its vector of runs.
    // The folder text is shared by the files of a folder and is charged once
    // per folder by the walkers, not here.
    return sizeof(RecoveredEntry) + e.name.size() + e.ext.size() + e.runs.size() * sizeof(ByteRun);
}

bool EntryBudget::take(std::uint64_t bytes) {
    if (!exhausted_ && bytes <= left_) {
        left_ -= bytes;
        return true;
    }
    exhausted_ = true;
    ++dropped_;
    return false;
}

bool WalkControl::stopped() const {
    const auto is_set = [](const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); };
    while (is_set(pause) && !is_set(cancel)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return is_set(cancel);
}

}  // namespace quarno::fs
