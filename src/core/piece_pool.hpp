#pragma once
// A data-parallel worker pool for short, regular jobs: run(pieces, fn) calls
// fn(0) … fn(pieces − 1) on the pool's workers and the calling thread and
// returns when all are done.
//
// Idle workers block on a condition variable instead of spinning. The signature
// pass hands the pool one small job per chunk, thousands of times a second;
// a spinning pool (OpenMP's default wait policy) starves the reader thread of
// its core and collapses throughput as soon as the machine has other work.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace quarno {

class PiecePool {
public:
    // `workers` threads besides the caller; by default one fewer than the
    // machine's cores, leaving a core to the thread that feeds the pool.
    explicit PiecePool(unsigned workers = default_workers());
    ~PiecePool();
    PiecePool(const PiecePool&) = delete;
    PiecePool& operator=(const PiecePool&) = delete;

    // Runs asked for by several threads take turns. Not reentrant: `fn` must
    // not run the same pool. An exception thrown by `fn` on any thread is
    // thrown here once the pieces in progress have ended (the first one, when
    // several threw); pieces not yet begun are then left undone.
    void run(std::size_t pieces, const std::function<void(std::size_t)>& fn);

    static unsigned default_workers();

private:
    void worker_loop();
    void work_on(const std::function<void(std::size_t)>* job, std::size_t pieces);

    std::mutex turn_;  // held by the run in progress
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t pieces_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;          // workers inside the current job
    std::uint64_t generation_ = 0;  // bumped for each job
    bool stopping_ = false;
    std::exception_ptr failure_;  // the current run's first exception, under mutex_
};

// Runs `fn(first, last)` on `pool` for the consecutive ranges of `step` items
// that cover [0, count) (the last may be shorter) and gives what each range
// returned, in range order.
template <class Fn>
auto map_ranges(PiecePool& pool, std::size_t count, std::size_t step, const Fn& fn) {
    std::vector<decltype(fn(std::size_t{0}, std::size_t{0}))> found((count + step - 1) / step);
    pool.run(found.size(), [&](std::size_t r) { found[r] = fn(r * step, std::min(count, (r + 1) * step)); });
    return found;
}

// The same for a search that returns a list per range: the lists joined in
// range order, so that the finds come out as one search over [0, count)
// would give them.
template <class List>
List join_lists(std::vector<List>& lists) {
    List all;
    for (auto& list : lists) all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return all;
}

template <class Fn>
auto gather_ranges(PiecePool& pool, std::size_t count, std::size_t step, const Fn& fn) {
    auto lists = map_ranges(pool, count, step, fn);
    return join_lists(lists);
}

}  // namespace quarno
