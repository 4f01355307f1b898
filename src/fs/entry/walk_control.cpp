/*
 * Decides whether a walk goes on, which records and entries count, and when found entries leave
 * for the sink. A claim sets one bit per place, and a budget turns an entry's footprint into a yes
 * or a no. Both remember earlier calls, so the answer depends on what came before.
 */
#include "fs/entry/walk_control.hpp"

#include <chrono>
#include <thread>

#include "platform/memory.hpp"

namespace quarno::fs {

std::uint64_t entry_footprint(const RecoveredEntry& e) {
    // The strings' own heap blocks, and the record with its vector of runs.
    // The folder text is shared by the files of a folder and is charged once
    // per folder by the walkers, not here.
    return sizeof(RecoveredEntry) + e.name.size() + e.ext.size() + e.runs.size() * sizeof(ByteRun);
}

std::uint64_t entry_memory_ceiling(std::uint64_t physical, std::optional<std::uint64_t> group_limit) {
    constexpr std::uint64_t kUnknown = 2ull << 30;
    constexpr std::uint64_t kFloor = 256ull << 20;
    // The floor applies to the machine's share only: 8 GiB physical with a 1.5 GiB group limit
    // gives min(4 GiB, 512 MiB), and a small group limit can go below 256 MiB.
    const std::uint64_t machine = std::max(physical == 0 ? kUnknown : physical / 2, kFloor);
    return group_limit ? std::min(machine, *group_limit / 3) : machine;
}

std::uint64_t entry_memory_ceiling() {
    return entry_memory_ceiling(platform::physical_memory_bytes(), platform::group_memory_limit());
}

EntryBudget::EntryBudget() : EntryBudget(entry_memory_ceiling(), platform::process_memory_left) {}

bool RecordClaims::claim(std::uint64_t place) {
    // Place 16480 falls in page 1, slot 3 (16480 - 16384 = 96, 96 / 32 = 3), so bit 3 of word 0.
    const std::uint64_t slot = (place >> kSlotShift) & ((1u << (kPageShift - kSlotShift)) - 1);
    // A page seen for the first time is created zeroed, with nothing claimed.
    std::uint64_t& word = pages_[place >> kPageShift][slot / 64];
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
}

bool EntryBudget::take(std::uint64_t bytes) {
    // The headroom test comes last because it adds `bytes` to its own count.
    if (!exhausted_ && bytes <= left_ && !headroom_spent(bytes)) {
        left_ -= bytes;
        return true;
    }
    exhausted_ = true;
    ++dropped_;
    return false;
}

bool EntryBudget::headroom_spent(std::uint64_t bytes) {
    if (!headroom_) return false;
    since_headroom_ += bytes;
    if (since_headroom_ < kHeadroomEvery) return false;
    since_headroom_ = 0;
    const std::optional<std::uint64_t> left = headroom_();
    return left && *left < kHeadroomReserve;
}

void WalkControl::hand_over(std::vector<RecoveredEntry>& entries, std::size_t at_least) const {
    if (sink == nullptr || entries.empty() || entries.size() < at_least) return;
    (*sink)(std::move(entries));
    // A moved-from vector has no promised content, so it is emptied before the walker fills it
    // again.
    entries.clear();
}

bool WalkControl::stopped() const {
    // A null flag counts as not set.
    const auto is_set = [](const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); };
    while (is_set(pause) && !is_set(cancel)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return is_set(cancel);
}

}  // namespace quarno::fs
