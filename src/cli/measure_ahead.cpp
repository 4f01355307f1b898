#include "cli/measure_ahead.hpp"

#include <algorithm>

#include "carve/text_run.hpp"

namespace quarno::cli {
namespace {

// How far a hit's window reaches: the largest file size, or the source's end.
std::uint64_t window_limit(const source::DeviceSource& src, const MeasureLimits& limits, std::uint64_t abs) {
    return std::min(limits.max_file_size, src.size - abs);
}

// Whether that reach is the largest file size, short of the source's end.
bool window_limited(const source::DeviceSource& src, const MeasureLimits& limits, std::uint64_t abs) {
    return limits.max_file_size < src.size - abs;
}

bool is_zip_family(carve::FileKind k) {
    return k == carve::FileKind::Zip || k == carve::FileKind::Docx || k == carve::FileKind::Xlsx;
}

// The kinds end_without_window can tell.
bool measured_without_window(carve::FileKind k) {
    return is_zip_family(k) || k == carve::FileKind::Pdf || k == carve::FileKind::Mp3;
}

// Threads that help a worker search an archive through: three at most, as
// reading from the system's cache stops scaling there.
unsigned search_helpers() { return std::min(PiecePool::default_workers(), 3u); }

}  // namespace

struct MeasureAhead::Task {
    std::uint64_t abs = 0;
    carve::FileKind kind = carve::FileKind::Jpg;
    SharedChunk chunk;
    enum class State { Pending, LeftAlone, Running, Done } state = State::Pending;
    bool dropped = false;  // the carving thread is done with it
    std::atomic<bool> stop{false};
    bool valid = false;  // the walk ran to its end (not stopped, within budget)
    Measured result;
    std::uint64_t held = 0;
    // For a text hit: where the text or XML hit before it in its chunk lies
    // (an offset within the chunk), if there is one.
    std::optional<std::size_t> text_hit_before;
};

MeasureAhead::MeasureAhead(const source::DeviceSource& src, MeasureLimits limits, unsigned workers,
                           std::uint64_t budget)
    : src_(src),
      limits_(limits),
      budget_(budget),
      added_runs_(limits.step),
      carving_runs_(limits.step),
      search_pool_(workers == 0 ? 0 : search_helpers()) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { worker_loop(); });
}

MeasureAhead::~MeasureAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& e : queue_) e.task->stop = true;
    }
    work_.notify_all();
    threads_.clear();  // joins
}

void MeasureAhead::add(const SharedChunk& chunk, const std::vector<SignatureHit>& hits) {
    {
        std::lock_guard lock(mutex_);
        std::optional<std::size_t> text_hit;  // the last text or XML hit of this chunk so far
        for (const SignatureHit& hit : hits) {
            const std::uint64_t abs = chunk->offset + hit.offset;
            if (added_runs_.continues(abs, hit.kind)) {
                ++stats_.left_alone;
            } else {
                auto task = std::make_shared<Task>();
                task->abs = abs;
                task->kind = hit.kind;
                task->chunk = chunk;
                if (hit.kind == carve::FileKind::Txt) task->text_hit_before = text_hit;
                queue_.push_back(Entry{abs, hit.kind, std::move(task)});
            }
            if (hit.kind == carve::FileKind::Txt || hit.kind == carve::FileKind::Xml) text_hit = hit.offset;
        }
    }
    work_.notify_all();
}

std::optional<Measured> MeasureAhead::next(const CarveChunk& chunk, const SignatureHit& hit, std::uint64_t next_free) {
    const std::uint64_t abs = chunk.offset + hit.offset;
    if (carving_runs_.continues(abs, hit.kind)) {
        if (abs < next_free) return std::nullopt;
        {
            std::lock_guard lock(mutex_);
            ++stats_.on_demand;
        }
        return measure_here(abs, hit.kind, chunk);
    }
    if (abs < next_free) {
        skip();
        return std::nullopt;
    }
    return take(chunk);
}

void MeasureAhead::skip() {
    std::lock_guard lock(mutex_);
    Task& t = *queue_.front().task;
    t.stop = true;
    t.dropped = true;
    // A walk still running is counted by its worker when it stops.
    if (t.state == Task::State::Done) {
        ++stats_.wasted;
        stats_.wasted_bytes += t.held;
    }
    queue_.pop_front();
    if (picked_ > 0) --picked_;
}

Measured MeasureAhead::take(const CarveChunk& chunk) {
    Entry e;
    {
        std::unique_lock lock(mutex_);
        e = std::move(queue_.front());
        queue_.pop_front();
        if (picked_ > 0) --picked_;
        const std::shared_ptr<Task>& t = e.task;
        done_.wait(lock, [&] { return t->state != Task::State::Running; });
        if (t->state == Task::State::Done && t->valid) {
            ++stats_.used;
            return t->result;
        }
        if (t->state == Task::State::Done) {
            ++stats_.wasted;
            stats_.wasted_bytes += t->held;
        }
        t->state = Task::State::LeftAlone;  // no worker starts it now
        ++stats_.on_demand;
    }
    return measure_here(e.abs, e.kind, chunk);
}

Measured MeasureAhead::measure_here(std::uint64_t abs, carve::FileKind kind, const CarveChunk& chunk) {
    // An archive, a document or a recording is measured within the budget
    // first, as a worker does; one that outgrows it is searched through
    // without holding it, so the carving thread's store does not grow to the
    // largest file's size (50 MiB of memory for an archive cut short).
    if (measured_without_window(kind)) {
        bool abandoned = false;
        const Measured m = measure_within_budget(abs, kind, chunk, own_store_, nullptr, abandoned, nullptr);
        if (!abandoned) return m;
    }
    return measure(src_, limits_, abs, kind, chunk, own_store_);
}

Measured MeasureAhead::measure_within_budget(std::uint64_t abs, carve::FileKind kind, const CarveChunk& chunk,
                                             source::WindowStore& store, const std::atomic<bool>* stop,
                                             bool& abandoned, std::uint64_t* held) const {
    // An archive whose window earlier searches have read nearly all of (an
    // archive cut short among others) is searched first: what is left to
    // read is less than the walk would read.
    if (is_zip_family(kind)) {
        const std::uint64_t limit = window_limit(src_, limits_, abs);
        if (limit - zip_records_.known_bytes(abs, abs + limit) <= budget_) {
            if (auto end = end_without_window(abs, kind)) {
                abandoned = false;
                if (held != nullptr) *held = 0;
                return Measured{*end, 0};
            }
        }
    }
    Measured m = measure(src_, limits_, abs, kind, chunk, store, budget_, stop, &abandoned, held);
    // A file that outgrew the budget is, for some kinds, measured again
    // without holding its bytes; that spares the carving thread a walk
    // through all of them.
    if (abandoned && (stop == nullptr || !stop->load())) {
        if (auto end = end_without_window(abs, kind)) {
            m = Measured{*end, 0};
            abandoned = false;
        }
    }
    return m;
}

void MeasureAhead::passed(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    passed_ = std::max(passed_, offset);
    std::erase_if(covered_, [&](const auto& c) { return c.second <= passed_; });
    for (auto& e : queue_) {
        if (e.abs >= passed_) break;
        e.task->stop = true;
    }
}

MeasureStats MeasureAhead::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

bool MeasureAhead::inside_text_run(const Task& t) {
    if (!t.text_hit_before) return false;
    const std::uint8_t* d = t.chunk->data.data();
    const std::size_t at = static_cast<std::size_t>(t.abs - t.chunk->offset);
    return carve::find_non_text(d + *t.text_hit_before, d + at) == d + at;
}

bool MeasureAhead::worth_measuring(const Task& t) const {
    if (t.abs < passed_) return false;
    return std::none_of(covered_.begin(), covered_.end(),
                        [&](const auto& c) { return c.first < t.abs && t.abs < c.second; });
}

void MeasureAhead::finished(const Task& t) {
    if (t.result.end.status != carve::CarveStatus::Complete || t.result.end.length == 0) return;
    const std::uint64_t end = t.abs + t.result.end.length;
    covered_.emplace_back(t.abs, end);
    // Walks of hits inside this file are most likely wasted: stop them.
    auto it = std::upper_bound(queue_.begin(), queue_.end(), t.abs,
                               [](std::uint64_t abs, const Entry& e) { return abs < e.abs; });
    for (; it != queue_.end() && it->abs < end; ++it) it->task->stop = true;
}

void MeasureAhead::worker_loop() {
    source::WindowStore store;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || picked_ < queue_.size(); });
        if (stopping_) return;
        std::shared_ptr<Task> t = queue_[picked_++].task;
        if (t->state != Task::State::Pending) continue;
        if (!worth_measuring(*t)) {
            t->state = Task::State::LeftAlone;
            ++stats_.left_alone;
            continue;
        }
        t->state = Task::State::Running;
        lock.unlock();
        if (inside_text_run(*t)) {
            lock.lock();
            t->state = Task::State::LeftAlone;
            ++stats_.left_alone;
            done_.notify_all();
            continue;
        }
        bool abandoned = false;
        std::uint64_t held = 0;
        const Measured m = measure_within_budget(t->abs, t->kind, *t->chunk, store, &t->stop, abandoned, &held);
        lock.lock();
        ++stats_.walks;
        t->result = m;
        t->valid = !abandoned;
        t->held = held;
        t->state = Task::State::Done;
        if (t->dropped) {
            ++stats_.wasted;
            stats_.wasted_bytes += held;
        } else if (t->valid) {
            finished(*t);
        }
        done_.notify_all();
    }
}

std::optional<carve::CarveEnd> MeasureAhead::end_without_window(std::uint64_t abs, carve::FileKind kind) const {
    // An archive that outgrew the budget most often never ends: told by
    // looking for the end records that could close it.
    const std::uint64_t limit = window_limit(src_, limits_, abs);
    if (is_zip_family(kind)) return carve::zip_end_without_record(src_, abs, limit, limits_.kinds,
                                                                     {&search_pool_, carve::SpreadSearch{}.range, &zip_records_});
    // A document is searched in ranges side by side too; a recording is
    // walked frame by frame, in pieces, on this thread.
    if (kind == carve::FileKind::Pdf) return carve::pdf_end_streamed(src_, abs, limit, limits_.kinds, {&search_pool_});
    if (kind == carve::FileKind::Mp3)
        return carve::mp3_end_streamed(src_, abs, limit, window_limited(src_, limits_, abs), limits_.kinds);
    return std::nullopt;
}

Measured MeasureAhead::measure(const source::DeviceSource& src, const MeasureLimits& limits, std::uint64_t abs,
                               carve::FileKind kind, const CarveChunk& chunk, source::WindowStore& store,
                               std::uint64_t budget, const std::atomic<bool>* stop, bool* abandoned,
                               std::uint64_t* held) {
    source::SourceWindow window(src, abs, window_limit(src, limits, abs), window_limited(src, limits, abs));
    // A chunk that met unreadable sectors is read again, so that the window
    // counts them as a fresh read would.
    if (chunk.unreadable_sectors == 0) window.lend_chunk({chunk.data, chunk.offset});
    window.lend_store(store);
    window.budget = budget;
    window.stop = stop;
    window.tentative = abandoned != nullptr;
    const Measured m{carve::find_carved_file_end(window, kind, limits.kinds), window.unreadable};
    if (abandoned != nullptr) *abandoned = window.abandoned;
    if (held != nullptr) *held = window.prefix.size();
    return m;
}

}  // namespace quarno::cli
