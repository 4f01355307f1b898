#pragma once
// The carving run's reader: reads the scanned range in overlapping 4 MiB
// chunks, several at once, tests every sector of a chunk for a signature,
// hands the chunk to the carving run to queue its hits for measuring, and
// sends it through a channel. The carving thread only accepts and numbers
// files.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "carve/file_kind.hpp"
#include "cli/carve_chunk.hpp"
#include "core/channel.hpp"
#include "core/endian.hpp"
#include "source/device_source.hpp"

namespace quarno::cli {

// Chunk buffers travel back to the reader once carved, so that a long run
// reuses a handful of buffers instead of faulting in fresh memory per chunk.
class ChunkBufferPool {
public:
    ChunkBytes take();
    void give(ChunkBytes buffer);

private:
    std::mutex mutex_;
    std::vector<ChunkBytes> free_;
};

// What the reader reads and looks for: [start, end) of the source (start on
// a sector boundary), sectors of `step` bytes, signatures of `kinds`.
struct ChunkPlan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t step = 512;
    carve::KindMask kinds = carve::kAllKinds;
};

// Called on the reader's thread with each chunk before it is sent.
using ChunkQueued = std::function<void(const SharedChunk&)>;

// Sends every chunk of the plan in order (the last one marked), until the
// receiver is gone; each is handed to `queued` first, and its buffer goes
// back to `buffers` once nobody holds the chunk. Chunks are read and tested
// on up to four threads (the calling one and helpers of its own).
void scan_reader_thread(source::SourcePtr source, ChunkPlan plan, Sender<SharedChunk> sender,
                        std::shared_ptr<ChunkBufferPool> buffers, ChunkQueued queued);

// Signature hits among the first `sectors` sectors of `data`, ascending.
std::vector<SignatureHit> scan_chunk(ByteView data, std::size_t sectors, std::uint64_t step, carve::KindMask kinds);

}  // namespace quarno::cli
