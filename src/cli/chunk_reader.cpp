#include "cli/chunk_reader.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "carve/signature.hpp"
#include "core/piece_pool.hpp"
#include "platform/memory.hpp"

namespace quarno::cli {
namespace {

// Chunk buffers kept for reuse: more than are ever in flight (chunks queued
// for carving, in the channel, being scanned and read, held by walks ahead).
constexpr std::size_t kMaxFreeBuffers = 24;

}  // namespace

ChunkBytes ChunkBufferPool::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    ChunkBytes buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
}

void ChunkBufferPool::give(ChunkBytes buffer) {
    std::lock_guard lock(mutex_);
    // Keeping every buffer costs nothing more than the most that were ever in
    // flight at once; dropping some made the reader fault in fresh ones each
    // time the carving caught up after a long file.
    if (free_.size() < kMaxFreeBuffers) free_.push_back(std::move(buffer));
}

namespace {

// A chunk whose bytes are being read.
struct ChunkInRead {
    CarveChunk chunk;
    source::PiecedRead read;

    ChunkInRead(const source::DeviceSource& source, ChunkBufferPool& buffers, const ChunkPlan& plan, std::uint64_t pos)
        : chunk(start_chunk(buffers, plan, pos)), read(source, pos, chunk.data) {}

    static CarveChunk start_chunk(ChunkBufferPool& buffers, const ChunkPlan& plan, std::uint64_t pos) {
        ChunkBytes data = buffers.take();
        const std::uint64_t want = std::min(plan.end - pos, kChunkSize);
        if (data.capacity() < want) {
            data = ChunkBytes();
            data.reserve(kChunkSize);
            platform::advise_huge_pages(data.data(), kChunkSize);
        }
        data.resize(static_cast<std::size_t>(want));
        return CarveChunk{std::move(data), pos, 0, plan.end - pos <= kChunkSize, {}};
    }

    // Once every piece is read: the chunk as it is sent.
    CarveChunk done() {
        const source::ReadInto r = read.finish();
        chunk.data.resize(static_cast<std::size_t>(r.bytes));
        chunk.unreadable_sectors = r.unreadable_sectors;
        return std::move(chunk);
    }
};

// Shares a chunk between the carving thread and the measuring and writing
// workers; its buffer goes back to the pool when the last of them is done.
SharedChunk share_chunk(CarveChunk chunk, const std::shared_ptr<ChunkBufferPool>& buffers) {
    return SharedChunk(new CarveChunk(std::move(chunk)), [buffers](const CarveChunk* c) {
        buffers->give(std::move(const_cast<CarveChunk*>(c)->data));
        delete c;
    });
}

// Chunks are read and tested on several threads at once, each taking whole
// chunks, and handed over in order. One pass over the pool per chunk made
// every chunk wait for the slowest of its pieces, and with the writers and
// measurers busy on every core the reader was what the carving waited for.
unsigned reader_threads() { return std::min(PiecePool::default_workers() + 1, 4u); }

// A chunk read out of turn, waiting for the chunks before it to be handed
// over. One that met unreadable sectors is finished and tested only in its
// turn, so that its warnings come out in offset order.
struct ReadChunk {
    std::unique_ptr<ChunkInRead> in_turn;
    CarveChunk chunk;  // finished and tested, unless `in_turn`
};

// Chunks are started in order and handed over in that order. A thread that
// finishes a chunk before its turn leaves it here and goes on to the next
// one: whichever thread finishes the chunk whose turn it is hands over that
// one and those left after it. Waiting for the turn instead kept a reader
// idle for 40 % of the run when the writers shared the cores. At most
// `ahead` chunks are started and not yet handed over.
class HandOver {
public:
    using Hand = std::function<bool(ReadChunk)>;  // false once the carving side is gone

    HandOver(std::uint64_t last, std::uint64_t ahead) : last_(last), ahead_(ahead) {}

    // The next chunk to read, once there is room for it; nullopt when every
    // chunk was started or the carving side is gone.
    std::optional<std::uint64_t> start() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return gone_ || next_start_ > last_ || next_start_ - next_hand_ < ahead_; });
        if (gone_ || next_start_ > last_) return std::nullopt;
        return next_start_++;
    }

    void finished(std::uint64_t index, ReadChunk chunk, const Hand& hand) {
        std::unique_lock lock(mutex_);
        waiting_.emplace(index, std::move(chunk));
        if (handing_) return;  // that thread hands this one over when its turn comes
        handing_ = true;
        for (auto it = waiting_.find(next_hand_); !gone_ && it != waiting_.end(); it = waiting_.find(next_hand_)) {
            ReadChunk turn = std::move(it->second);
            waiting_.erase(it);
            lock.unlock();
            const bool sent = hand(std::move(turn));
            lock.lock();
            ++next_hand_;
            if (!sent) gone_ = true;
            room_.notify_all();
        }
        handing_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    const std::uint64_t last_;
    const std::uint64_t ahead_;
    std::uint64_t next_start_ = 0;
    std::uint64_t next_hand_ = 0;
    std::map<std::uint64_t, ReadChunk> waiting_;
    bool handing_ = false;
    bool gone_ = false;
};

}  // namespace

void scan_reader_thread(source::SourcePtr source, ChunkPlan plan, Sender<SharedChunk> sender,
                        std::shared_ptr<ChunkBufferPool> buffers, ChunkQueued queued) {
    if (plan.start >= plan.end) return;
    // The chunk at index i starts at start + i * stride; the last is the
    // first that reaches the plan's end.
    const std::uint64_t last = plan.end - plan.start <= kChunkSize
                                   ? 0
                                   : (plan.end - plan.start - kChunkSize + kChunkStride - 1) / kChunkStride;
    const auto test = [&](CarveChunk& chunk) {
        const std::size_t sectors = static_cast<std::size_t>((chunk.examined() + plan.step - 1) / plan.step);
        chunk.hits = scan_chunk(chunk.data, sectors, plan.step, plan.kinds);
    };
    const HandOver::Hand hand = [&](ReadChunk r) {
        if (r.in_turn) {
            r.chunk = r.in_turn->done();
            test(r.chunk);
        }
        SharedChunk shared = share_chunk(std::move(r.chunk), buffers);
        queued(shared);
        return sender.send(std::move(shared));
    };
    const unsigned threads = reader_threads();
    // Two chunks beyond one per thread: a thread done early goes on while the
    // chunk in turn is still being read, at 4 MiB of memory each.
    HandOver hand_over(last, threads + 2);
    const auto read_chunks = [&] {
        while (const auto index = hand_over.start()) {
            auto reading = std::make_unique<ChunkInRead>(*source, *buffers, plan, plan.start + *index * kChunkStride);
            for (std::size_t i = 0; i < reading->read.pieces(); ++i) reading->read.read_piece(i);
            ReadChunk r;
            if (reading->read.warns()) {
                r.in_turn = std::move(reading);
            } else {
                r.chunk = reading->done();
                test(r.chunk);
            }
            hand_over.finished(*index, std::move(r), hand);
        }
    };
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(read_chunks);
    read_chunks();
}

std::vector<SignatureHit> scan_chunk(ByteView data, std::size_t sectors, std::uint64_t step, carve::KindMask kinds) {
    std::vector<SignatureHit> found;
    for (std::size_t i = 0; i < sectors; ++i) {
        const std::size_t at = i * step;
        if (at >= data.size()) break;
        const std::uint8_t kind = carve::detect_signature(data.data() + at, data.size() - at, kinds);
        if (kind != carve::kNoKind) found.push_back({at, static_cast<carve::FileKind>(kind)});
    }
    return found;
}

}  // namespace quarno::cli
