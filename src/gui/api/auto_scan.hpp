#pragma once
// The scan that a restarted (elevated) desktop process runs on its own,
// handed over through five environment variables.
#include <optional>
#include <string>

#include "engine/scan/scan_filter.hpp"
#include "engine/job/scan_state.hpp"
#include "gui/api/gui_state.hpp"

namespace quarno::gui {

struct AutoScanRequest {
    std::string device;                      // used unchanged
    engine::ExtSelection exts;               // absent: every kind
    bool ignore_sys = true;                  // false only for exactly "0"
    std::optional<std::string> drive_root;   // Drive folder id; empty counts as unset
    std::optional<std::string> drive_name;
};

// Reads QUARNO_AUTO_SCAN_DEVICE and, when it is valid UTF-8 and not blank,
// the other four variables, then removes all five from the environment.
// Otherwise touches nothing. Must run before any other thread exists: the
// environment is not safe to change while another thread reads it.
std::optional<AutoScanRequest> take_auto_scan_env();

// An extension selection as the scan log lines write it: "todas" for every
// kind, otherwise {"jpg", "png"} in byte order.
std::string ext_set_log_text(const engine::ExtSelection& exts);

// "Auto-scan pós-elevação: device=… exts=… drive=…".
std::string auto_scan_log_line(const AutoScanRequest& request);

// Logs the request, then under the exclusive lock sets the Drive target,
// starts the scan with the state's flags, makes it the current job and, with
// a Drive folder, starts the live upload. Gives the new job.
engine::ScanStatePtr start_auto_scan(GuiState& state, const AutoScanRequest& request);

// Streams a running job's finds to a Drive folder as they appear. Called
// with the desktop state's exclusive lock held. Without a Drive connection
// nothing starts: the Drive target is cleared and the answer is false.
bool start_drive_streaming(GuiState& state, const engine::ScanStatePtr& job, const std::string& folder_id);

}  // namespace quarno::gui
