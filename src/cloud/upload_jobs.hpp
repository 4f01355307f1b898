#pragma once
// The background work that sends found files to Drive: the recovery job of
// the page's "recover to Drive" (file by file on 6 workers, or ZIP batches on
// 4), and live streaming of new finds while a scan runs (6 workers, a round
// every 1.2 s). Both report in the shared progress record under their own run
// generation, mark what they uploaded "recovered" and stop taking new work
// when their stop flag is set.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cloud/auth_state.hpp"
#include "cloud/drive_progress.hpp"
#include "engine/scan/scan_reader.hpp"
#include "engine/job/scan_state.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

struct DriveUploadJob {
    std::string root_id;  // may be empty
    std::vector<fs::RecoveredEntry> entries;
    std::string rclone_remote;
    std::string rclone_config;
    DriveProgressPtr progress;
    engine::SharedFlag cancel;
    AuthStatePtr auth;
    source::SourcePtr source;
    engine::ScanStatePtr scan;  // may be null
    bool use_drive_api = false;
    bool zip_batch = false;
    bool by_ext = true;
    std::uint64_t run = 0;  // the progress generation that the starter took for this job
};

inline constexpr unsigned kZipWorkers = 4;
inline constexpr unsigned kDirectWorkers = 6;
inline constexpr unsigned kLiveWorkers = 6;

// Runs task(0) … task(count − 1), at most `workers` at a time, and returns
// when all are done; when no thread can be started they run in turn here.
void run_on_pool(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& task);

// The recovery job's thread body.
void drive_upload_thread(DriveUploadJob job);

// Resets the progress record for a live stream and starts its coordinator
// on a detached thread.
void start_drive_streaming(engine::ScanStatePtr scan, AuthStatePtr auth, DriveProgressPtr progress,
                           engine::SharedFlag cancel, std::string root_id);

// The coordinator's body (started by start_drive_streaming).
void drive_streaming_thread(engine::ScanStatePtr scan, AuthStatePtr auth, DriveProgressPtr progress,
                            engine::SharedFlag cancel, std::string root_id, std::uint64_t run);

}  // namespace quarno::cloud
