/*
 * Derives a job's progress figures from the bytes covered and the time since its start, using the
 * average over the whole run.
 */
#include "engine/scan/scan_progress.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarno::engine {

std::uint64_t saturating_u64(double value) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // gives 0.
    if (!(value > 0.0)) return 0;
    // 2^64 as a double; anything at or above it does not fit.
    constexpr double kLimit = 18446744073709551616.0;
    // Converting a double that does not fit the integer type is undefined behaviour, so it is
    // caught before the cast.
    if (value >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

double elapsed_seconds(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count();
    const double seconds = static_cast<double>(span / 1'000'000'000) + static_cast<double>(span % 1'000'000'000) / 1e9;
    return std::max(seconds, 0.001);
}

void record_block_progress(ScanFields& job, std::uint64_t covered_end, std::chrono::steady_clock::time_point now) {
    job.scanned_bytes = std::min(covered_end, job.total_bytes);
    const double elapsed = elapsed_seconds(job.started_at, now);
    job.elapsed_secs = saturating_u64(elapsed);
    // With 300 of 1000 MiB covered in 3 s, the rate is 100 MiB/s and 7 s are left.
    const double rate = static_cast<double>(job.scanned_bytes) / elapsed;
    job.speed_mb_s = rate / 1'048'576.0;
    if (job.scanned_bytes < job.total_bytes && rate > 1.0)
        job.eta_secs = saturating_u64(static_cast<double>(job.total_bytes - job.scanned_bytes) / rate);
    else
        job.eta_secs = 0;
}

}  // namespace quarno::engine
