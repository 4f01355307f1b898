#include "cli/chunk_reader.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// The order in which chunks are handed over: each waits for the one before.
class HandOver {
public:
    // Waits until every chunk before `index` was handed over; false once the
    // carving side is gone.
    bool wait_turn(std::uint64_t index) {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return gone_ || next_ == index; });
        return !gone_;
    }
    void done(bool sent) {
        {
            std::lock_guard lock(mutex_);
            ++next_;
            if (!sent) gone_ = true;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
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
    std::atomic<std::uint64_t> next{0};
    HandOver hand_over;
    const auto read_chunks = [&] {
        for (;;) {
            const std::uint64_t index = next.fetch_add(1);
            if (index > last) return;
            ChunkInRead reading(*source, *buffers, plan, plan.start + index * kChunkStride);
            for (std::size_t i = 0; i < reading.read.pieces(); ++i) reading.read.read_piece(i);
            // Sectors that could not be read are warned of in offset order:
            // such a chunk is finished in its turn.
            const bool in_order = reading.read.warns();
            if (in_order && !hand_over.wait_turn(index)) return;
            CarveChunk chunk = reading.done();
            const std::size_t sectors = static_cast<std::size_t>((chunk.examined() + plan.step - 1) / plan.step);
            chunk.hits = scan_chunk(chunk.data, sectors, plan.step, plan.kinds);
            if (!in_order && !hand_over.wait_turn(index)) return;
            SharedChunk shared = share_chunk(std::move(chunk), buffers);
            queued(shared);
            hand_over.done(sender.send(std::move(shared)));
        }
    };
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < reader_threads(); ++i) helpers.emplace_back(read_chunks);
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
