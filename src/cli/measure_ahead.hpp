#pragma once
// Measuring carved files ahead of need.
//
// The carving order (skip hits inside a complete file, one sector after a
// partial one, numbering, report rows) is sequential, but measuring a hit with
// its end finder depends only on the hit: its offset, its kind and the run's
// limits. So worker threads measure queued hits ahead, in offset order, while
// the carving thread takes the hits one by one in that same order and either
// skips a hit or asks for its measurement: a finished walk's result, or one
// made there and then. The output is therefore exactly what measuring every
// hit on demand gives.
//
// Work spent on hits that turn out to lie inside an earlier file is bounded:
// a worker leaves alone a hit whose previous sector is a hit of the same kind
// (a text run yields one at every sector), a text hit inside the text run of
// an earlier hit in its chunk, a hit inside a file that a finished
// walk found complete, and a hit the carving thread has passed; a walk that a
// finished one covers, or that the carving thread skips, is stopped at its next
// growth; and no walk ahead of need holds more than `budget` bytes of its own
// (larger files are measured again by the carving thread itself, whose store
// is kept between walks; except a document, a recording, or an archive
// without an end record, whose outcome a worker tells by reading it through
// in small pieces).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "carve/end_finder.hpp"
#include "carve/zip_records.hpp"
#include "cli/carve_chunk.hpp"
#include "core/piece_pool.hpp"
#include "source/device_source.hpp"
#include "source/source_window.hpp"
#include "source/window_store.hpp"

namespace quarno::cli {

struct MeasureLimits {
    std::uint64_t max_file_size = 0;
    carve::KindMask kinds = 0;
    std::uint64_t step = 512;  // sector size: hits one step apart are neighbours
};

// What the end finder made of one hit, and the window's zero-filled sectors.
struct Measured {
    carve::CarveEnd end;
    std::uint64_t unreadable = 0;
};

// How much measuring ahead was spent, and how much of it was thrown away.
struct MeasureStats {
    std::uint64_t walks = 0;         // walks run ahead of need
    std::uint64_t used = 0;          // of them, results the carving thread used
    std::uint64_t wasted = 0;        // finished or stopped walks whose hit was skipped or redone
    std::uint64_t wasted_bytes = 0;  // bytes those walks held
    std::uint64_t left_alone = 0;    // hits the workers did not measure
    std::uint64_t on_demand = 0;     // hits the carving thread measured itself
};

// Tells which hits continue the hit before them, given one after the other:
// the previous sector, of the same kind. A text run yields a hit at every
// sector, most likely all of one file that the run's first hit measures;
// workers leave those to the carving thread, which measures one only when
// the file before it did not cover it.
class HitRuns {
public:
    explicit HitRuns(std::uint64_t step) : step_(step) {}
    bool continues(std::uint64_t abs, carve::FileKind kind) {
        const bool c = last_ && last_->kind == kind && last_->abs + step_ == abs;
        last_ = Last{abs, kind};
        return c;
    }

private:
    struct Last {
        std::uint64_t abs;
        carve::FileKind kind;
    };
    std::uint64_t step_;
    std::optional<Last> last_;
};

class MeasureAhead {
public:
    // `workers` threads (0: every hit is measured on demand by the caller).
    MeasureAhead(const source::DeviceSource& src, MeasureLimits limits, unsigned workers, std::uint64_t budget);
    ~MeasureAhead();
    MeasureAhead(const MeasureAhead&) = delete;
    MeasureAhead& operator=(const MeasureAhead&) = delete;

    // Queues a chunk's hits (ascending offsets within the chunk, chunks in
    // order). May be called on another thread than the carving one.
    void add(const SharedChunk& chunk, const std::vector<SignatureHit>& hits);

    // The carving thread's side, hit by hit in the order they were queued:
    // nothing for a hit before `next_free` (inside an accepted file; its walk
    // is stopped), else the hit's measurement, made here when no worker made
    // it. `chunk` is the hit's own chunk.
    std::optional<Measured> next(const CarveChunk& chunk, const SignatureHit& hit, std::uint64_t next_free);
    // Hits before `offset` will all be skipped: workers need not measure them.
    void passed(std::uint64_t offset);

    MeasureStats stats() const;

    // Measures one hit on the calling thread, reading through `chunk` while
    // the window lies in it and keeping the rest in `store`.
    static Measured measure(const source::DeviceSource& src, const MeasureLimits& limits, std::uint64_t abs,
                            carve::FileKind kind, const CarveChunk& chunk, source::WindowStore& store,
                            std::uint64_t budget = UINT64_MAX, const std::atomic<bool>* stop = nullptr,
                            bool* abandoned = nullptr, std::uint64_t* held = nullptr);

private:
    struct Task;
    // A queued hit, for workers to measure. A hit that continues the one
    // before it is not queued (see HitRuns).
    struct Entry {
        std::uint64_t abs;
        carve::FileKind kind;
        std::shared_ptr<Task> task;
    };
    void skip();
    Measured take(const CarveChunk& chunk);
    void worker_loop();
    // The walk's outcome for a hit whose walk outgrew the budget, where its
    // kind can be measured without holding the bytes (see end_finder.hpp):
    // an archive, a document or a recording.
    std::optional<carve::CarveEnd> end_without_window(std::uint64_t abs, carve::FileKind kind) const;
    // A hit measured on the carving thread, the way a worker measures it.
    Measured measure_here(std::uint64_t abs, carve::FileKind kind, const CarveChunk& chunk);
    // A walk that holds no more than the budget of its own; one that outgrows
    // it is told without a window where its kind allows (and unless stopped),
    // else `abandoned` is left set and the result does not count.
    Measured measure_within_budget(std::uint64_t abs, carve::FileKind kind, const CarveChunk& chunk,
                                   source::WindowStore& store, const std::atomic<bool>* stop, bool& abandoned,
                                   std::uint64_t* held) const;
    bool worth_measuring(const Task& t) const;
    // A text hit whose bytes back to the text or XML hit before it in its
    // chunk are all text lies inside that hit's run, which that walk reads
    // through: the earlier file covers it unless the size cap cuts it, and
    // then the carving thread measures this one when its turn comes.
    static bool inside_text_run(const Task& t);
    void finished(const Task& t);

    const source::DeviceSource& src_;
    const MeasureLimits limits_;
    const std::uint64_t budget_;

    mutable std::mutex mutex_;
    std::condition_variable work_;  // a task was queued, or stopping
    std::condition_variable done_;  // a walk finished
    std::deque<Entry> queue_;
    HitRuns added_runs_;     // the hits queued so far
    HitRuns carving_runs_;   // the hits the carving thread has had so far
    std::size_t picked_ = 0;  // entries at the front of `queue_` that workers have looked at
    std::uint64_t passed_ = 0;
    // Complete files that finished walks found: [start, end).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered_;
    MeasureStats stats_;
    bool stopping_ = false;

    source::WindowStore own_store_;  // the carving thread's, for walks of any size
    // Searches an archive without an end record, or a long document, side by
    // side: the carving thread is most often waiting for that answer.
    mutable PiecePool search_pool_;
    // What the archive searches found, for the archives that follow.
    mutable carve::ZipRecordCache zip_records_;
    std::vector<std::jthread> threads_;
};

}  // namespace quarno::cli
