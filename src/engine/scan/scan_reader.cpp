/*
 * Reads the source block by block on its own thread and sends each block to the engine. Buffers
 * come from a shared, mutex-guarded pool when there is one, and their ownership moves with the
 * chunk. Stop and pause are looked at between blocks, so a read already under way is finished
 * first.
 */
#include "engine/scan/scan_reader.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarno::engine {
namespace {

constexpr auto kPauseNap = std::chrono::milliseconds(120);

constexpr std::size_t kMaxSpareBlocks = 4;

}  // namespace

std::vector<std::uint8_t> BlockPool::take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

void BlockPool::give_back(std::vector<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    // Beyond four spares the buffer is simply freed, which bounds the memory the pool keeps.
    if (spare_.size() < kMaxSpareBlocks) spare_.push_back(std::move(buffer));
}

void BlockPool::prime(std::size_t count, std::uint64_t bytes) {
    for (std::size_t i = 0; i < count; ++i) give_back(source::new_read_buffer(bytes));
}

std::uint64_t read_block(const source::DeviceSource& source, std::uint64_t offset, std::uint64_t length,
                         std::vector<std::uint8_t>& out) {
    // The offset test keeps the unsigned subtraction from wrapping when the offset lies past the
    // end.
    const std::uint64_t available = offset < source.size ? std::min(length, source.size - offset) : 0;
    // Allocates only when the reused buffer is too small; a larger one is just resized to the
    // bytes available.
    if (out.capacity() < available) out = source::new_read_buffer(available);
    out.resize(static_cast<std::size_t>(available));
    // Straight into the block; read_at_into retries a failing read sector by
    // sector, zero-fills the bad ones and warns about them.
    return source::read_at_into(source, offset, out).unreadable_sectors;
}

BlockPlan plan_block(std::uint64_t pos, std::uint64_t size) {
    // Needs pos <= size, or the subtraction wraps. For a 20 MiB source, the block at 0 is 16 MiB
    // long and not the last; the next starts at 0xFF0000 and takes the remaining 4 MiB + 64 KiB.
    const std::uint64_t left = size - pos;
    return BlockPlan{pos, std::min(left, kBlockSize), left <= kBlockSize};
}

bool wait_while_paused(const std::atomic<bool>& cancel, const std::atomic<bool>& pause) {
    // Checking cancel here too lets a stop end a paused scan after at most one nap.
    while (pause.load(std::memory_order_relaxed) && !cancel.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(kPauseNap);
    return !cancel.load(std::memory_order_relaxed);
}

void engine_reader_thread(ReaderInput input) {
    std::uint64_t pos = 0;
    while (pos < input.size) {
        if (input.cancel->load(std::memory_order_relaxed)) return;
        if (!wait_while_paused(*input.cancel, *input.pause)) return;
        const BlockPlan plan = plan_block(pos, input.size);
        // Unreadable sectors arrive as zeros; the engine does not count them.
        std::vector<std::uint8_t> data = input.pool ? input.pool->take() : std::vector<std::uint8_t>{};
        const std::uint64_t unreadable = read_block(*input.source, plan.offset, plan.length, data);
        if (data.empty()) return;
        // A failed send means the engine has closed its end, so reading on would be pointless.
        if (!input.blocks.send(ScanChunk{std::move(data), plan.offset, plan.is_last, unreadable == 0})) return;
        // The loop condition alone is not enough: a 16 MiB source is covered by its first block,
        // yet pos + stride is still below its size, and the last 64 KiB would be sent twice.
        if (plan.is_last) return;
        pos += input.stride;
    }
}

}  // namespace quarno::engine
