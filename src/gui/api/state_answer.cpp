/*
 * Builds the JSON the state endpoint answers with, in one form when there is a job and another
 * when there is none. The caller makes the `drive` object first, with drive_progress_json, and
 * hands it in; add_drive_target then puts it into either form. Time comes in as `now`, so nothing
 * here reads a clock or takes a lock.
 */
#include "gui/api/state_answer.hpp"

#include <cmath>
#include <limits>


namespace quarno::gui {
namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

void add_drive_target(Json& out, const GuiState& state, Json drive) {
    out["auto_drive_root"] = or_null(state.auto_drive_root);
    out["auto_drive_name"] = or_null(state.auto_drive_name);
    out["drive"] = std::move(drive);
}

}  // namespace

std::uint64_t whole_secs_since(SteadyTime from, SteadyTime now) {
    // The difference is signed: a `from` later than `now` would become a huge count once cast to
    // unsigned.
    if (now <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - from).count());
}

// Multiplying before dividing keeps the precision: with 300 of 1000 sent after 10.9 s, elapsed is
// 10, left is 700, and 7000 / 300 gives 23.
std::uint64_t estimate_remaining_secs(std::uint64_t sent, std::uint64_t total, SteadyTime started_at, SteadyTime now) {
    const std::uint64_t elapsed = whole_secs_since(started_at, now);
    const std::uint64_t left = total - sent;
    std::uint64_t product = 0;
    // On overflow the builtin stores the wrapped product, which could pass for a short wait.
    if (__builtin_mul_overflow(elapsed, left, &product)) product = std::numeric_limits<std::uint64_t>::max();
    return product / sent;
}

Json drive_progress_json(const DriveUploadProgress& p, SteadyTime now) {
    Json eta = nullptr;
    // These tests keep the estimate's precondition: sent at 0 would divide by zero, and sent above
    // total would wrap the subtraction.
    if (p.running && p.sent != 0 && p.sent < p.total && p.started_at)
        eta = estimate_remaining_secs(p.sent, p.total, *p.started_at, now);
    return Json{{"running", p.running},     {"sent", p.sent},
                {"total", p.total},         {"errors", p.errors},
                {"last_file", p.last_file}, {"last_error", or_null(p.last_error)},
                {"phase", p.phase},         {"eta_secs", std::move(eta)},
                {"zips_done", p.zips_done}, {"zips_total", p.zips_total}};
}

Json idle_state_json(const GuiState& state, Json drive) {
    // The keys of a job's answer, less device_path and error.
    Json out = {{"status", "idle"},   {"phase", "Pronto"},  {"total_bytes", 0},   {"scanned_bytes", 0},
                {"fs_count", 0},      {"carved_count", 0},  {"elapsed_secs", 0},  {"eta_secs", nullptr},
                {"speed_mb_s", 0.0}};
    add_drive_target(out, state, std::move(drive));
    return out;
}

Json job_state_json(const engine::ScanFields& job, const GuiState& state, Json drive, SteadyTime now) {
    // A running job's clock moves between the engine's block updates too.
    const std::uint64_t elapsed =
        job.status == engine::kStatusRunning ? whole_secs_since(job.started_at, now) : job.elapsed_secs;
    // A NaN or infinite speed goes out as null, since JSON has no such numbers.
    Json out = {{"device_path", job.device_path},
                {"status", job.status},
                {"phase", job.message},
                {"total_bytes", job.total_bytes},
                {"scanned_bytes", job.scanned_bytes},
                {"fs_count", job.fs_count},
                {"carved_count", job.carved_count},
                {"elapsed_secs", elapsed},
                {"eta_secs", or_null(job.eta_secs)},
                {"speed_mb_s", std::isfinite(job.speed_mb_s) ? Json(job.speed_mb_s) : Json(nullptr)},
                {"error", or_null(job.error)}};
    add_drive_target(out, state, std::move(drive));
    return out;
}

}  // namespace quarno::gui
