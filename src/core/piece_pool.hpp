#pragma once
// A data-parallel worker pool for short, regular jobs: run(pieces, fn) calls
// fn(0) … fn(pieces − 1) on the pool's workers and the calling thread and
// returns when all are done.
//
// Idle workers block on a condition variable instead of spinning. The signature
// pass hands the pool one small job per chunk, thousands of times a second;
// a spinning pool (OpenMP's default wait policy) starves the reader thread of
// its core and collapses throughput as soon as the machine has other work.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // Not reentrant: one run at a time per pool.
    void run(std::size_t pieces, const std::function<void(std::size_t)>& fn);

    static unsigned default_workers();
    // The process-wide pool, made on first use.
    static PiecePool& shared();

private:
    void worker_loop();
    void work_on(const std::function<void(std::size_t)>* job, std::size_t pieces);

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t pieces_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;          // workers inside the current job
    std::uint64_t generation_ = 0;  // bumped for each job
    bool stopping_ = false;
};

}  // namespace quarno
