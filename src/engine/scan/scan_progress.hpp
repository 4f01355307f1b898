#pragma once
// The progress figures a scan job shows: covered bytes, elapsed time, average
// speed and the estimate of the time left. Written once per block.
#include <chrono>
#include <cstdint>

#include "engine/job/scan_state.hpp"

namespace quarno::engine {

// A floating-point value as an unsigned integer, truncated: negative (and NaN)
// gives 0, too large gives the largest value.
std::uint64_t saturating_u64(double value);

// Seconds from `since` to `now` as a floating-point number, at least 0.001 so
// that a rate never divides by zero.
double elapsed_seconds(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now);

// Progress after the raw pass has covered everything below `covered_end`:
// scanned bytes (never above the total), elapsed seconds, speed in MiB/s and
// the seconds left at the average rate (0 once everything is covered or
// while the rate is too low to say). The caller holds the job's lock.
void record_block_progress(ScanFields& job, std::uint64_t covered_end, std::chrono::steady_clock::time_point now);

}  // namespace quarno::engine
