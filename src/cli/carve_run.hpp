#pragma once
// The command-line recovery: a reader thread feeds overlapping 4 MiB chunks
// through a channel of two; every sector of a chunk is tested for a signature
// on the worker pool; hits are measured ahead of need by worker threads (see
// measure_ahead.hpp) and accepted and numbered in offset order on the
// calling thread, a few chunks behind the signature pass; writer threads copy
// the accepted files out (see carved_writer.hpp) and the calling thread
// reports them in that same order.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "carve/end_finder.hpp"
#include "cli/carve_chunk.hpp"
#include "cli/measure_ahead.hpp"
#include "cli/options.hpp"
#include "core/channel.hpp"
#include "core/endian.hpp"
#include "core/error.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"
#include "source/source_window.hpp"

namespace quarno::cli {

// The least number of sectors a worker takes at once.
inline constexpr std::size_t kMinSectorsPerPiece = 256;

Result<CliScanSummary> scan_carve_to_folder(source::SourcePtr source, const CliScanOptions& options,
                                            const ScanProgress& on_progress);

// Chunk buffers travel back to the reader once carved, so that a long run
// reuses a handful of buffers instead of faulting in fresh memory per chunk.
class ChunkBufferPool {
public:
    std::vector<std::uint8_t> take();
    void give(std::vector<std::uint8_t> buffer);

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> free_;
};

void scan_reader_thread(source::SourcePtr source, std::uint64_t aligned, std::uint64_t end, std::uint64_t stride,
                        Sender<CarveChunk> sender, std::shared_ptr<ChunkBufferPool> pool);

// Signature hits among the first `sectors` sectors of `data`, ascending.
std::vector<SignatureHit> scan_chunk_parallel(ByteView data, std::size_t sectors, std::uint64_t step,
                                              carve::KindMask kinds);

// Appends `length` bytes of the source from `offset` on to `out`: copied by
// the system where it can, else read (unreadable sectors as zeros) and written.
Status copy_source_range(const source::DeviceSource& src, std::uint64_t offset, std::uint64_t length,
                         platform::OutputFile& out);

// Writes the first `length` bytes of the window (never past its limit): what
// the prefix holds, then direct reads of 1 MiB that are not kept.
Status copy_carved_file(const source::SourceWindow& window, std::uint64_t length, platform::OutputFile& out);

}  // namespace quarno::cli
