#pragma once
// The command-line recovery: a reader thread feeds overlapping 4 MiB chunks
// through a channel of two; every sector of a chunk is tested for a signature
// on the worker pool; hits are measured, written and reported in offset order
// on the calling thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "carve/end_finder.hpp"
#include "cli/options.hpp"
#include "core/channel.hpp"
#include "core/endian.hpp"
#include "core/error.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"
#include "source/source_window.hpp"

namespace quarno::cli {

inline constexpr std::uint64_t kChunkSize = 4 << 20;
// Chunks advance by this much, so each one's last 64 KiB is look-ahead only.
inline constexpr std::uint64_t kChunkStride = 0x3F0000;
// The least number of sectors a worker takes at once.
inline constexpr std::size_t kMinSectorsPerPiece = 256;

struct CarveChunk {
    std::vector<std::uint8_t> data;
    std::uint64_t offset = 0;
    std::uint64_t unreadable_sectors = 0;
    bool is_last = false;
};

struct SignatureHit {
    std::size_t offset;  // within the chunk
    carve::FileKind kind;
    bool operator==(const SignatureHit&) const = default;
};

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

// Writes the first `length` bytes of the window (never past its limit): what
// the prefix holds, then direct reads of 1 MiB that are not kept.
Status copy_carved_file(const source::SourceWindow& window, std::uint64_t length, platform::OutputFile& out);

}  // namespace quarno::cli
