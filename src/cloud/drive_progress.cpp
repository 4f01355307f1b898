/*
 * Keeps the state of the current upload run in one shared record, changed only under its mutex.
 * Starting a run resets the record and gives out a new run number; the later reports pass that
 * number back and are dropped once another run has begun or the record was cleared. A worker that
 * outlives its run therefore cannot disturb the figures of the next.
 */
#include "cloud/drive_progress.hpp"

#include <mutex>

namespace quarno::cloud {
namespace {

std::uint64_t begin_run(DriveUploadProgress& record, std::uint64_t total, const char* phase, bool keep_zips) {
    std::unique_lock lock(record.mutex);
    auto& p = record;
    p.running = true;
    p.sent = 0;
    p.total = total;
    p.errors = 0;
    p.last_file.clear();
    p.last_error.reset();
    // A streaming run leaves the archive counts of the run before it in place; a recovery run
    // starts them at zero.
    if (!keep_zips) p.zips_done = p.zips_total = 0;
    p.phase = phase;
    p.started_at = std::chrono::steady_clock::now();
    // Raised under the same lock as the reset: once run 4 has become 5, a late report carrying 4
    // changes nothing.
    return ++p.run;
}

template <class F>
void write_if_owner(DriveUploadProgress& record, std::uint64_t run, F&& change) {
    std::unique_lock lock(record.mutex);
    if (record.run == run) change(record);
}

}  // namespace

std::uint64_t begin_recovery_run(DriveUploadProgress& record, std::uint64_t total, bool zip_mode) {
    return begin_run(record, total, zip_mode ? kPhaseZip : kPhaseFiles, false);
}

std::uint64_t begin_streaming_run(DriveUploadProgress& record) {
    return begin_run(record, 0, kPhaseStreaming, true);
}

void progress_clear(DriveUploadProgress& record) {
    std::unique_lock lock(record.mutex);
    auto& p = record;
    p.running = false;
    p.sent = p.total = p.errors = p.zips_done = p.zips_total = 0;
    p.last_file.clear();
    p.last_error.reset();
    p.phase.clear();
    p.started_at.reset();
    // Gives the record a number that no worker holds, so reports of the cleared run no longer
    // match.
    ++p.run;
}

void progress_add_total(DriveUploadProgress& record, std::uint64_t run, std::uint64_t n) {
    write_if_owner(record, run, [&](DriveUploadProgress& p) { p.total += n; });
}

void progress_set_zips_total(DriveUploadProgress& record, std::uint64_t run, std::uint64_t n) {
    write_if_owner(record, run, [&](DriveUploadProgress& p) { p.zips_total = n; });
}

void progress_sent(DriveUploadProgress& record, std::uint64_t run, std::uint64_t files, std::string last_file,
                   bool zip_done) {
    write_if_owner(record, run, [&](DriveUploadProgress& p) {
        p.sent += files;
        if (zip_done) ++p.zips_done;
        p.last_file = std::move(last_file);
    });
}

void progress_failed(DriveUploadProgress& record, std::uint64_t run, std::uint64_t files, std::string last_error) {
    write_if_owner(record, run, [&](DriveUploadProgress& p) {
        p.errors += files;
        p.last_error = std::move(last_error);
    });
}

void progress_finish(DriveUploadProgress& record, std::uint64_t run, bool done_phase) {
    write_if_owner(record, run, [&](DriveUploadProgress& p) {
        p.running = false;
        // Otherwise the phase stays as it was, and only `running` shows that the run ended.
        if (done_phase) p.phase = kPhaseDone;
    });
}

}  // namespace quarno::cloud
