#pragma once
// Writing carved files beside the carving thread.
//
// On media full of files the carving thread spends most of its time copying
// the files it accepted out to the output folder, while the cores that
// measured ahead sit idle. Each carved file is independent of the next, so
// the copies go to a few writer threads; the carving thread goes on deciding
// and numbering, and collects the outcomes in the order it queued them, so
// that the report still gets its rows in that order, and only for files that
// were written whole.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/carve_chunk.hpp"
#include "cli/output_guard.hpp"
#include "core/error.hpp"
#include "source/device_source.hpp"

namespace quarno::cli {

// One accepted file: `length` bytes of the source from `abs` on, into a new
// file at `path`. They are copied from the source again rather than from the
// chunk that found them: on an image the system copies them from its cache
// to the file directly, and no writer keeps a chunk's memory waiting. Only a
// chunk that met unreadable sectors is given (`chunk`), and its bytes are
// used: reading those sectors again would warn of them once more.
struct CarvedWrite {
    SharedChunk chunk;
    std::uint64_t abs = 0;
    std::uint64_t length = 0;
    std::string path;
    std::string name;  // for the error's context
};

// Writes one carved file there and then. The file is shown to `guard` when it
// is opened, before anything in it is cut; its refusal is given back as it is.
Status write_carved(const source::DeviceSource& src, const CarvedWrite& w, const OutputGuard& guard);

class CarvedWriter {
public:
    // `threads` writer threads (0: every write is done in `submit`, on the
    // caller's thread); at most `max_queued` writes wait or run at once (done
    // ones waiting to be collected do not count). Every file goes past
    // `guard`, which must outlive the writer.
    CarvedWriter(const source::DeviceSource& src, const OutputGuard& guard, unsigned threads, std::size_t max_queued);
    // Writes not yet started are dropped; those running are waited for.
    ~CarvedWriter();
    CarvedWriter(const CarvedWriter&) = delete;
    CarvedWriter& operator=(const CarvedWriter&) = delete;

    // Queues a write, waiting while the queue is full.
    void submit(CarvedWrite w);
    // The outcome of the oldest write not yet collected: nullopt when there
    // is none, or when it is not done and `wait` is false.
    std::optional<Status> collect(bool wait);

private:
    struct Job {
        CarvedWrite write;
        bool done = false;
        Status status;
    };
    // Writes the file and lets go of its chunk.
    Status perform(CarvedWrite& w) const;
    void worker_loop();

    const source::DeviceSource& src_;
    const OutputGuard& guard_;
    const std::size_t max_queued_;
    std::mutex mutex_;
    std::condition_variable work_;  // a job was queued, or stopping
    std::condition_variable done_;  // a job finished
    std::deque<std::shared_ptr<Job>> jobs_;  // in submission order, until collected
    std::size_t next_ = 0;                   // jobs_[next_] is the first not started
    std::size_t open_ = 0;                   // jobs not done
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace quarno::cli
