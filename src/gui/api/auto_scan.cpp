/*
 * Turns a scan request found in the environment into a running scan. take_auto_scan_env gathers
 * the variables into an AutoScanRequest, which start_auto_scan logs, starts as an engine job and
 * installs in the GuiState under its exclusive lock. The two log helpers only build text and touch
 * no shared state.
 */
#include "gui/api/auto_scan.hpp"

#include <cstdlib>
#include <mutex>

#include "core/text.hpp"
#include "engine/scan/scan_job.hpp"
#include "gui/api/query.hpp"
#include "applog/app_log.hpp"

namespace quarno::gui {
namespace {

constexpr const char* kDevice = "QUARNO_AUTO_SCAN_DEVICE";
constexpr const char* kExts = "QUARNO_AUTO_SCAN_EXTS";
constexpr const char* kIgnoreSys = "QUARNO_AUTO_SCAN_IGNORE_SYS";
constexpr const char* kDriveRoot = "QUARNO_AUTO_DRIVE_ROOT";
constexpr const char* kDriveName = "QUARNO_AUTO_DRIVE_NAME";

// A variable's value when set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string value(raw);
    // A lossy conversion changes invalid bytes, so a value that comes back different was not valid
    // UTF-8 and counts as unset.
    if (utf8_lossy(std::string_view(value)) != value) return std::nullopt;
    return value;
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<AutoScanRequest> take_auto_scan_env() {
    std::optional<std::string> device = unicode_env(kDevice);
    // The trim only serves the blank test; the device text itself is kept with its spaces.
    if (!device || trim(*device).empty()) return std::nullopt;

    AutoScanRequest req;
    req.device = std::move(*device);
    if (const auto exts = unicode_env(kExts)) req.exts = parse_ext_list(*exts);
    if (const auto ignore = unicode_env(kIgnoreSys)) req.ignore_sys = *ignore != "0";
    req.drive_root = non_empty(unicode_env(kDriveRoot));
    req.drive_name = non_empty(unicode_env(kDriveName));

    // With the device variable gone, a second call finds no request and returns nothing.
    for (const char* name : {kDevice, kExts, kIgnoreSys, kDriveRoot, kDriveName}) ::unsetenv(name);
    return req;
}

std::string ext_set_log_text(const engine::ExtSelection& exts) {
    if (!exts) return "todas";
    std::string text = "{";
    // The text starts as a lone brace of size 1, so only the second and later items get a comma
    // before them.
    for (const std::string& e : *exts) text += (text.size() > 1 ? ", \"" : "\"") + e + "\"";
    return text + "}";
}

std::string auto_scan_log_line(const AutoScanRequest& request) {
    const std::string exts = ext_set_log_text(request.exts);
    const std::string drive = request.drive_root ? "\"" + *request.drive_root + "\"" : "nenhum";
    return "Auto-scan pós-elevação: device=" + request.device + " exts=" + exts + " drive=" + drive;
}

engine::ScanStatePtr start_auto_scan(GuiState& state, const AutoScanRequest& request) {
    applog::app_log(auto_scan_log_line(request));
    std::unique_lock lock(state.mutex);
    // Set before the upload is tried: start_drive_streaming clears both fields when Drive is not
    // connected, and setting them later would undo that.
    state.auto_drive_root = request.drive_root;
    state.auto_drive_name = request.drive_name;
    state.scan = engine::start_scan(request.device, true, request.exts, request.ignore_sys, state.cancel, state.pause);
    // Without a Drive connection the scan runs alone (the target is cleared).
    const bool drive_refused = request.drive_root && !start_drive_streaming(state, state.scan, *request.drive_root);
    // No page request repeats this start (none has its empty request text).
    note_scan_start(state, "", std::chrono::steady_clock::now(), drive_refused);
    return state.scan;
}

}  // namespace quarno::gui
