#pragma once
// The raw pass of a desktop scan: one sweep over the whole source in blocks,
// finding loose NTFS file records and exFAT entry sets, settling the guessed
// partition bases they are placed with, and keeping the job's progress.
#include "engine/scan/engine_state.hpp"
#include "engine/scan/scan_filter.hpp"
#include "engine/scan/scan_reader.hpp"
#include "engine/job/scan_state.hpp"

namespace quarno::engine {

struct RawPassInput {
    ScanState* job = nullptr;
    source::SourcePtr source;
    AcceptanceFilter filter;
    SharedFlag cancel;
    SharedFlag pause;
};

// Runs the pass to the end of the source or to a stop; the reader thread it
// starts is always joined before this returns.
void run_raw_pass(EngineState& state, const RawPassInput& input);

// How many bytes of a block are examined: all of the last block, otherwise
// everything before the overlap that the next block examines.
std::uint64_t examined_length(const ScanChunk& chunk);

}  // namespace quarno::engine
