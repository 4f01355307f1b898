/*
 * Reads a source block by block, a stride apart, and sends each block on as a chunk. Cancel and
 * pause are checked between blocks, so neither interrupts a read under way. The loop ends after
 * the last block, on cancel, on an empty read or when a send fails.
 */
#include "engine/scan_reader.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarno::engine {
namespace {

constexpr auto kPauseNap = std::chrono::milliseconds(120);

}  // namespace

// Needs pos <= size, or the subtraction wraps. Exactly one full block left already counts as the
// last.
BlockPlan plan_block(std::uint64_t pos, std::uint64_t size) {
    const std::uint64_t left = size - pos;
    return BlockPlan{pos, std::min(left, kBlockSize), left <= kBlockSize};
}

bool wait_while_paused(const std::atomic<bool>& cancel, const std::atomic<bool>& pause) {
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
        source::ReadResult read = source::read_at(*input.source, plan.offset, plan.length);
        if (read.bytes.empty()) return;
        if (!input.blocks.send(ScanChunk{std::move(read.bytes), plan.offset, plan.is_last})) return;
        // With a stride below kBlockSize, pos could still be short of the end here and the tail
        // would be sent again.
        if (plan.is_last) return;
        pos += input.stride;
    }
}

}  // namespace quarno::engine
