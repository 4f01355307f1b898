#pragma once
// What bounds one listing of a source's file systems: the job's stop and pause
// flags, polled by the walkers between small steps of work, and the ceiling on
// the memory that the found entries may hold.
//
// Damaged or crafted volumes can describe far more than they hold (chains that
// run into each other, millions of runs, paths thousands of folders deep); the
// walkers keep their own work bounded by the volume's size, and the budget
// keeps what they hand back bounded whatever the volume says. Entries past
// the ceiling are counted and dropped, so a job keeps and saves what it found.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {

// The memory one scan's entries may hold: names, folder texts and runs as
// entry_footprint counts them. About 450,000 entries of an ordinary volume.
inline constexpr std::uint64_t kEntryMemoryCeiling = 96ull << 20;

// What an entry costs in memory, as the budget counts it: the record itself,
// its texts and its runs. Every entry costs at most a few KiB plus 16 bytes
// per run (folder texts are cut, see folder_text.hpp).
std::uint64_t entry_footprint(const RecoveredEntry& entry);

class EntryBudget {
public:
    explicit EntryBudget(std::uint64_t ceiling = kEntryMemoryCeiling) : left_(ceiling) {}

    // Charges `bytes` and says yes, or counts one dropped entry and says no.
    // Once an entry has been refused every later one is too, so that what is
    // kept is a prefix of what was found.
    bool take(std::uint64_t bytes);
    bool take(const RecoveredEntry& entry) { return take(entry_footprint(entry)); }
    // Charges what an entry already kept costs on top (its folder text,
    // known only later), without refusing it.
    void add(std::uint64_t bytes) { left_ -= std::min(left_, bytes); }
    // Gives back what a kept entry was charged, when it is dropped later
    // (a find that turned out to be listed already).
    void give_back(std::uint64_t bytes) { left_ += bytes; }
    // Counts an entry dropped without asking (the budget is known to be spent).
    void drop() {
        exhausted_ = true;
        ++dropped_;
    }

    bool exhausted() const { return exhausted_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::uint64_t left_;
    std::uint64_t dropped_ = 0;
    bool exhausted_ = false;
};

// Stop and pause as the walkers see them. Without flags nothing stops and
// nothing waits; without a budget nothing is refused.
struct WalkControl {
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* pause = nullptr;
    EntryBudget* budget = nullptr;

    // Waits while the pause flag is set (in steps short enough to answer a
    // stop within a fraction of a second) and says whether the walk must end.
    bool stopped() const;
    // True when the entry may be kept (charged to the budget).
    bool admit(const RecoveredEntry& entry) const { return budget == nullptr || budget->take(entry); }
};

// Polls the flags only every `every` calls of due(), so that walkers can ask
// at each small step (a cluster, a record) without paying for the atomics.
class PollEvery {
public:
    explicit PollEvery(std::uint32_t every) : every_(every) {}
    bool due() {
        if (++count_ < every_) return false;
        count_ = 0;
        return true;
    }

private:
    std::uint32_t every_;
    std::uint32_t count_ = 0;
};

}  // namespace quarno::fs
