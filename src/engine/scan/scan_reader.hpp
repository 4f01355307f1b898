#pragma once
// The reader thread of a desktop scan: streams the source to the engine in
// overlapping 16 MiB blocks through a channel of two, so the device stays busy
// while the engine works on the previous block, and honours pause and stop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/channel.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// Stop ("cancel") and pause flags shared by a job's holders. Only visibility
// matters: nothing else is ordered by them.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::uint64_t kBlockSize = 16ull << 20;
// Blocks start this far apart, 64 KiB less than a block: the engine examines
// only the first kBlockStride bytes of a block that is not the last, and the
// overlap lets a signature near the end still be read in full.
inline constexpr std::uint64_t kBlockStride = 0xFF0000;
inline constexpr std::size_t kBlockQueue = 2;

struct ScanChunk {
    std::vector<std::uint8_t> data;  // at most kBlockSize bytes
    std::uint64_t offset = 0;        // absolute offset of data[0]
    bool is_last = false;            // offset + kBlockSize reaches the source's end
    bool clean = true;               // no sector of it had to be zero-filled
};

// Block buffers that the engine has finished with, kept for the reader to
// fill again: a fresh 16 MiB buffer costs page faults and zero-filling on
// every block, a reused one costs nothing. Holds a few buffers at most.
class BlockPool {
public:
    std::vector<std::uint8_t> take();
    void give_back(std::vector<std::uint8_t> buffer);
    // Adds `count` buffers of `bytes`, their memory already touched, so that
    // the reader finds them ready (the engine does this while it waits for
    // its first block anyway).
    void prime(std::size_t count, std::uint64_t bytes);

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> spare_;
};

struct ReaderInput {
    Sender<ScanChunk> blocks;
    std::shared_ptr<BlockPool> pool;  // where buffers come from; may be null
    SharedFlag cancel;
    SharedFlag pause;
    source::SourcePtr source;
    std::uint64_t size = 0;
    std::uint64_t stride = kBlockStride;
};

// Where blocks start and how long they are, for a source of `size` bytes.
struct BlockPlan {
    std::uint64_t offset;
    std::uint64_t length;
    bool is_last;
};
BlockPlan plan_block(std::uint64_t pos, std::uint64_t size);

// Fills `out` with the bytes at [offset, offset + length), reusing its
// memory; stops short at the source's end. Reads as read_at does: sectors
// that cannot be read come back as zeros (and are warned about). Gives how
// many sectors were zero-filled.
std::uint64_t read_block(const source::DeviceSource& source, std::uint64_t offset, std::uint64_t length,
                         std::vector<std::uint8_t>& out);

// Sleeps in 120 ms steps while `pause` is set and `cancel` is not; gives
// false when the scan is to stop.
bool wait_while_paused(const std::atomic<bool>& cancel, const std::atomic<bool>& pause);

// The reader's body: reads and sends blocks until the end of the source, a
// stop, or the engine closing its end. Dropping `input` on return closes the
// sending end, so the engine's next receive reports the end.
void engine_reader_thread(ReaderInput input);

}  // namespace quarno::engine
