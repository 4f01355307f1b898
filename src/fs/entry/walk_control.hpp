#pragma once
// What bounds one listing of a source's file systems: the job's stop and pause
// flags, polled by the walkers between small steps of work, the records of the
// source already listed, and the last-resort ceiling on the memory that the
// found entries may hold.
//
// Damaged or crafted volumes can describe far more than they hold (chains that
// run into each other, millions of runs, paths thousands of folders deep, many
// volumes over the same folders); the walkers keep their own work bounded by
// the volume's size, every entry's cost is bounded (cut folder texts, shared
// folder texts, runs merged), and one metadata record of the source gives at
// most one entry however many volumes or paths reach it. So the entries never
// outnumber what the source's bytes hold, and memory grows with the files a
// volume really has. The ceiling is only for a machine that cannot hold them:
// entries past it are counted and dropped, so a job keeps and saves what it
// found, and says how many it left out.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {

// The memory one scan's entries may hold at most, as entry_footprint counts
// it: half the machine's physical memory (2 GiB when it cannot be told, and
// never less than 256 MiB), and no more than a third of the memory limit of
// the process's control group, where one is set. An ordinary entry costs a
// few hundred bytes, so this leaves room for millions of files on any machine
// that runs the program. A group's limit is shared with the window and its
// page, and the job holds more than the entries themselves (the offsets it
// has listed, the blocks in flight): past that limit the system ends the
// program and the whole scan is lost.
std::uint64_t entry_memory_ceiling();
std::uint64_t entry_memory_ceiling(std::uint64_t physical, std::optional<std::uint64_t> group_limit);

// What the process may still take before its own limits refuse it memory
// (platform::process_memory_left): absent when it has none.
using MemoryHeadroom = std::function<std::optional<std::uint64_t>()>;

// What an entry costs in memory, as the budget counts it: the record itself,
// its texts and its runs. Every entry costs at most a few KiB plus 16 bytes
// per run (folder texts are cut, see folder_text.hpp).
std::uint64_t entry_footprint(const RecoveredEntry& entry);

// The metadata records of the source that have given an entry, by their
// absolute byte place (a FAT directory entry, an MFT record): a record that a
// second volume or a second path reaches gives nothing more. Places are kept
// as one bit per 32 bytes in pages created on first use, so a folder's
// thousand entries cost a few hundred bytes.
class RecordClaims {
public:
    // True the first time `place` is claimed.
    bool claim(std::uint64_t place);

private:
    static constexpr unsigned kSlotShift = 5;    // 32-byte records
    static constexpr unsigned kPageShift = 14;   // 16 KiB of source per page
    using Page = std::array<std::uint64_t, (1u << (kPageShift - kSlotShift)) / 64>;
    std::unordered_map<std::uint64_t, Page> pages_;
};

class EntryBudget {
public:
    // The machine's ceiling, and the process's own limits asked as entries
    // are taken.
    EntryBudget();
    // Only `ceiling`, and the limits `headroom` tells when one is given.
    explicit EntryBudget(std::uint64_t ceiling, MemoryHeadroom headroom = {})
        : ceiling_(ceiling), left_(ceiling), headroom_(std::move(headroom)) {}

    // Charges `bytes` and says yes, or counts one dropped entry and says no.
    // Once an entry has been refused every later one is too, so that what is
    // kept is a prefix of what was found. An address-space limit leaves
    // room that depends on what the program maps besides its entries (heaps
    // per thread, blocks in flight), so it is asked again after every
    // kHeadroomEvery bytes taken, and entries stop while kHeadroomReserve
    // is still left for the rest of the scan and its save.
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
    std::uint64_t ceiling() const { return ceiling_; }
    // Whether `bytes` more would still be taken (nothing is charged).
    bool has_room(std::uint64_t bytes) const { return !exhausted_ && bytes <= left_; }

    static constexpr std::uint64_t kHeadroomEvery = 1 << 20;
    static constexpr std::uint64_t kHeadroomReserve = 128ull << 20;

private:
    bool headroom_spent(std::uint64_t bytes);

    std::uint64_t ceiling_;
    std::uint64_t left_;
    MemoryHeadroom headroom_;
    std::uint64_t since_headroom_ = kHeadroomEvery;  // the first entry asks
    std::uint64_t dropped_ = 0;
    bool exhausted_ = false;
};

// Takes entries from a walk as it finds them, in slices, so that a volume of
// millions of files is never held twice on the way to its job.
using EntrySink = std::function<void(std::vector<RecoveredEntry>&&)>;

// Stop and pause as the walkers see them. Without flags nothing stops and
// nothing waits; without a budget nothing is refused; without claims every
// record may give an entry.
struct WalkControl {
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* pause = nullptr;
    EntryBudget* budget = nullptr;
    RecordClaims* claims = nullptr;
    // Without a sink the walkers return everything they found at the end.
    const EntrySink* sink = nullptr;

    // Waits while the pause flag is set (in steps short enough to answer a
    // stop within a fraction of a second) and says whether the walk must end.
    bool stopped() const;
    // True when the entry may be kept (charged to the budget).
    bool admit(const RecoveredEntry& entry) const { return budget == nullptr || budget->take(entry); }
    // True when the record at `place` on the source has not given an entry yet.
    bool claim(std::uint64_t place) const { return claims == nullptr || claims->claim(place); }
    // Gives `entries` to the sink, when there is one and they are at least
    // `at_least`; they are left empty then.
    void hand_over(std::vector<RecoveredEntry>& entries, std::size_t at_least = 0) const;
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
