/*
 * Copies accepted files to disk and gives the outcomes back in submission order. Each job joins
 * the back of one deque, is taken through an index that moves along it, and stays until it is the
 * oldest and collected. With workers, one mutex covers the deque and its counters and is let go
 * during the copy. With none, the submitting call copies and leaves the outcome in the same deque.
 */
#include "cli/carved_writer.hpp"

#include <algorithm>

#include "cli/carve_run.hpp"
#include "platform/output.hpp"

namespace quarno::cli {
namespace {

constexpr std::size_t kCarvedFileBuffer = 1 << 20;

}  // namespace

Status write_carved(const source::DeviceSource& src, const CarvedWrite& w, const OutputGuard& guard) {
    // The guard's refusal is the run's error as it stands; the system's
    // failures are told with the file's name.
    bool refused = false;
    const platform::OutputVet vet = [&](const platform::FileIdentity& id) {
        auto verdict = guard.check_file(id, w.path);
        refused = !verdict;
        return verdict;
    };
    auto out = platform::OutputFile::create(w.path, kCarvedFileBuffer, true, &vet);
    if (!out && refused) return std::unexpected(std::move(out.error()));
    if (!out) return std::unexpected(std::move(out.error()).context("criando " + w.name));
    std::uint64_t from_chunk = 0;
    if (w.chunk) {
        const CarveChunk& chunk = *w.chunk;
        const std::uint64_t at = w.abs - chunk.offset;
        // The file may run past the chunk: starting 3 MiB into 4 MiB of data, a 5 MiB file takes 1
        // MiB here and 4 MiB from the source.
        from_chunk = std::min(w.length, chunk.data.size() - at);
        if (auto s = out->write(ByteView(chunk.data.data() + at, static_cast<std::size_t>(from_chunk))); !s) return s;
    }
    if (auto s = copy_source_range(src, w.abs + from_chunk, w.length - from_chunk, *out); !s) return s;
    // The last bytes may still be buffered, so a full disk can show only here.
    return out->flush();
}

// A limit of 0 becomes 1, since `open_ < 0` never holds and `submit` would wait forever.
CarvedWriter::CarvedWriter(const source::DeviceSource& src, const OutputGuard& guard, unsigned threads,
                           std::size_t max_queued)
    : src_(src), guard_(guard), max_queued_(std::max<std::size_t>(max_queued, 1)) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

CarvedWriter::~CarvedWriter() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker between its test and its sleep can't miss the wake-up.
        stopping_ = true;
    }
    work_.notify_all();
    threads_.clear();  // joins once the running writes are done
}

void CarvedWriter::submit(CarvedWrite w) {
    auto job = std::make_shared<Job>();
    job->write = std::move(w);
    if (threads_.empty()) {
        job->status = perform(job->write);
        job->done = true;
        jobs_.push_back(std::move(job));
        // Counts the job as started, so `next_` stays level with the deque's size.
        ++next_;
        return;
    }
    {
        std::unique_lock lock(mutex_);
        // Only writes not done count: done ones wait for their collection
        // behind an older one still running, and hold nothing but a status.
        done_.wait(lock, [&] { return open_ < max_queued_; });
        jobs_.push_back(std::move(job));
        ++open_;
    }
    work_.notify_one();
}

std::optional<Status> CarvedWriter::collect(bool wait) {
    std::unique_lock lock(mutex_);
    if (jobs_.empty()) return std::nullopt;
    const std::shared_ptr<Job> job = jobs_.front();
    if (!job->done) {
        if (!wait) return std::nullopt;
        done_.wait(lock, [&] { return job->done; });
    }
    jobs_.pop_front();
    // Indexes shift with the front gone: if `next_` was 3, that same job is now at 2.
    if (next_ > 0) --next_;
    return std::move(job->status);
}

Status CarvedWriter::perform(CarvedWrite& w) const {
    Status status = write_carved(src_, w, guard_);
    w.chunk.reset();  // its buffer may go back to the reader
    return status;
}

void CarvedWriter::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || next_ < jobs_.size(); });
        // Tested before taking a job, so queued ones are left unwritten.
        if (stopping_) return;
        const std::shared_ptr<Job> job = jobs_[next_++];
        lock.unlock();
        Status status = perform(job->write);
        lock.lock();
        job->status = std::move(status);
        job->done = true;
        --open_;
        done_.notify_all();
    }
}

}  // namespace quarno::cli
