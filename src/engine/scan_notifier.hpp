#pragma once
// The one place where a finished scan tells the world about itself. The
// completion e-mail is not built yet: notify_scan_done is where it will be
// started (on its own detached thread, so the engine never waits for mail).
#include <cstdint>
#include <string>

namespace quarno::engine {

struct ScanDoneNotice {
    std::string device_path;
    std::uint64_t entries = 0;      // every entry of the job
    std::uint64_t recoverable = 0;  // neither "Carving" nor "overwritten"
    std::uint64_t elapsed_secs = 0;
    double speed_mb_s = 0.0;
};

// Called once at the end of a scan that was not stopped, with the job's lock
// held: it must return at once. Does nothing for now.
void notify_scan_done(ScanDoneNotice notice);

}  // namespace quarno::engine
