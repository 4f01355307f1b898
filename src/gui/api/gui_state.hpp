#pragma once
// The desktop state: one per process, shared by the scheme handler, the
// window's loop and the endpoint handlers. Handlers take the shared lock to
// reach the handles they need; only what replaces a job (starting a scan,
// loading a saved scan, starting a Drive recovery) takes the exclusive lock.
// The flags are atomics and are set without any lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "engine/scan/scan_reader.hpp"
#include "engine/job/scan_state.hpp"
#include "gui/api/desktop_services.hpp"
#include "gui/api/file_tally_cache.hpp"
#include "gui/api/shared_records.hpp"

namespace quarno::gui {

using engine::SharedFlag;

// The scans started in this window (from the page or from the environment),
// under the desktop state's lock. A saved scan read meanwhile must replace
// none of them, and the same request arriving again a moment after the first
// (a double click) is answered by the scan it already started.
struct ScanStarts {
    std::uint64_t count = 0;
    std::string request;                          // the last one's device and options, as one text
    std::chrono::steady_clock::time_point at{};   // when it started
    std::weak_ptr<engine::ScanState> job;         // the job it started
    bool drive_refused = false;                   // its live upload could not start
};

struct GuiState {
    std::shared_ptr<DesktopServices> event_proxy;  // the loop and its dialogs
    std::optional<std::string> auto_drive_root;     // Drive folder new finds stream to
    std::optional<std::string> auto_drive_name;
    SharedFlag cancel;
    SharedFlag pause;
    std::shared_ptr<DriveUploadProgress> drive_progress;
    std::shared_ptr<AuthState> auth;
    engine::ScanStatePtr scan;  // the current job; null until one is started or loaded
    ScanStarts starts;
    FileTallyCache file_tallies;  // the file list's counts of that job; has its own lock

    mutable std::shared_mutex mutex;
};

using GuiStatePtr = std::shared_ptr<GuiState>;

// A fresh flag, false.
SharedFlag new_flag();

// The start state: the given services and sessions, fresh flags, an idle
// upload progress, no Drive target, no job.
GuiStatePtr make_gui_state(std::shared_ptr<DesktopServices> services, std::shared_ptr<AuthState> auth);

// The window's services, read under the shared lock and returned as a handle:
// they never change after start-up, and no lock may be held across a dialog.
std::shared_ptr<DesktopServices> services_of(const GuiState& state);

// Replaces the flags for a new job, under the caller's exclusive lock: the old
// job is told to stop (cancel set, pause cleared) and a fresh pair is installed;
// the Drive progress of the old job's uploads is cleared.
void replace_flags(GuiState& state);

// Counts the scan just made current (`state.scan`) as started from `request`
// at `at`, under the caller's exclusive lock.
void note_scan_start(GuiState& state, std::string request, std::chrono::steady_clock::time_point at,
                     bool drive_refused);

}  // namespace quarno::gui
