#pragma once
// The answer of the state endpoint, built from the records under the
// caller's locks. Only scalar fields and a few short texts are copied: the
// page polls it while a scan runs, and it never touches the entry list.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/job/scan_state.hpp"
#include "gui/api/protocol.hpp"
#include "gui/api/gui_state.hpp"

namespace quarno::gui {

using SteadyTime = std::chrono::steady_clock::time_point;

// Seconds left of an upload: elapsed × (total − sent) ÷ sent, with elapsed
// the whole seconds since `started_at` (0 when the clock reads earlier), the
// product saturating at 2^64−1 and the division truncating. Called only with
// 0 < sent < total.
std::uint64_t estimate_remaining_secs(std::uint64_t sent, std::uint64_t total, SteadyTime started_at, SteadyTime now);

// Whole seconds from `from` to `now`, 0 when `now` is earlier.
std::uint64_t whole_secs_since(SteadyTime from, SteadyTime now);

// The `drive` object; the caller holds the progress record's shared lock.
Json drive_progress_json(const DriveUploadProgress& progress, SteadyTime now);

// The state without a job.
Json idle_state_json(const GuiState& state, Json drive);

// The state of a job; the caller holds the job's shared lock.
Json job_state_json(const engine::ScanFields& job, const GuiState& state, Json drive, SteadyTime now);

}  // namespace quarno::gui
