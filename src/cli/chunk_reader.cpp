#include "cli/chunk_reader.hpp"

#include <algorithm>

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

std::vector<SignatureHit> scan_sectors(ByteView data, std::size_t first, std::size_t last, std::uint64_t step,
                                       carve::KindMask kinds) {
    std::vector<SignatureHit> found;
    for (std::size_t i = first; i < last; ++i) {
        const std::size_t at = i * step;
        if (at >= data.size()) break;
        const std::uint8_t kind = carve::detect_signature(data.data() + at, data.size() - at, kinds);
        if (kind != carve::kNoKind) found.push_back({at, static_cast<carve::FileKind>(kind)});
    }
    return found;
}

}  // namespace

void scan_reader_thread(source::SourcePtr source, ChunkPlan plan, Sender<SharedChunk> sender,
                        std::shared_ptr<ChunkBufferPool> buffers, ChunkQueued queued) {
    if (plan.start >= plan.end) return;
    PiecePool& workers = PiecePool::shared();
    auto reading = std::make_unique<ChunkInRead>(*source, *buffers, plan, plan.start);
    workers.run(reading->read.pieces(), [&](std::size_t i) { reading->read.read_piece(i); });
    for (;;) {
        CarveChunk chunk = reading->done();
        reading.reset();
        if (!chunk.is_last) reading = std::make_unique<ChunkInRead>(*source, *buffers, plan, chunk.offset + kChunkStride);
        // One round of the pool reads the next chunk and tests every sector
        // of this one: the two overlap, and the workers are woken once.
        const std::size_t sectors = static_cast<std::size_t>((chunk.examined() + plan.step - 1) / plan.step);
        const std::size_t reads = reading ? reading->read.pieces() : 0;
        std::vector<std::vector<SignatureHit>> found((sectors + kMinSectorsPerPiece - 1) / kMinSectorsPerPiece);
        workers.run(reads + found.size(), [&](std::size_t i) {
            if (i < reads) return reading->read.read_piece(i);
            const std::size_t r = i - reads;
            found[r] = scan_sectors(chunk.data, r * kMinSectorsPerPiece, std::min(sectors, (r + 1) * kMinSectorsPerPiece),
                                    plan.step, plan.kinds);
        });
        chunk.hits = join_lists(found);
        SharedChunk shared = share_chunk(std::move(chunk), buffers);
        queued(shared);
        if (!sender.send(std::move(shared)) || !reading) break;
    }
}

std::vector<SignatureHit> scan_chunk_parallel(ByteView data, std::size_t sectors, std::uint64_t step,
                                              carve::KindMask kinds) {
    return gather_ranges(PiecePool::shared(), sectors, kMinSectorsPerPiece, [&](std::size_t first, std::size_t last) {
        return scan_sectors(data, first, last, step, kinds);
    });
}

}  // namespace quarno::cli
