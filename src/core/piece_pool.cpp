#include "core/piece_pool.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quarno {
namespace {

// The cores this process may run on: a process confined to some of the
// machine's (a container's share, taskset) only slows down with a thread
// per core it cannot use.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned PiecePool::default_workers() {
    const unsigned cores = usable_cores();
    return cores > 1 ? cores - 1 : 0;
}

PiecePool::PiecePool(unsigned workers) {
    threads_.reserve(workers);
    try {
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
        // A system short of threads or memory: the workers there are, or
        // the calling thread alone, still do every piece.
    }
}

PiecePool::~PiecePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void PiecePool::work_on(const std::function<void(std::size_t)>* job, std::size_t pieces) {
    if (job == nullptr) return;
    try {
        for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < pieces;
             i = next_.fetch_add(1, std::memory_order_relaxed))
            (*job)(i);
    } catch (...) {
        // A worker has nowhere to take an exception (running out of memory,
        // say): the run's caller throws it, once every piece is settled,
        // and the pieces not yet claimed are left undone.
        next_.store(pieces, std::memory_order_relaxed);
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
}

void PiecePool::worker_loop() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // Take the job under the lock: a worker that wakes after the job ended
        // finds none and goes back to sleep.
        const auto* job = job_;
        const std::size_t pieces = pieces_;
        ++busy_;
        lock.unlock();
        work_on(job, pieces);
        lock.lock();
        if (--busy_ == 0) done_.notify_one();
    }
}

void PiecePool::run(std::size_t pieces, const std::function<void(std::size_t)>& fn) {
    if (pieces == 0) return;
    if (threads_.empty() || pieces == 1) {
        for (std::size_t i = 0; i < pieces; ++i) fn(i);
        return;
    }
    const std::lock_guard turn(turn_);
    {
        std::lock_guard lock(mutex_);
        job_ = &fn;
        pieces_ = pieces;
        next_.store(0, std::memory_order_relaxed);
        ++generation_;
    }
    wake_.notify_all();
    work_on(&fn, pieces);
    // Every piece has been claimed; wait for workers still finishing theirs.
    // A worker that wakes late finds no piece left and leaves at once.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
    pieces_ = 0;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace quarno
