// Disks, scan control and state: what the page needs to run a scan.
#include <mutex>
#include <shared_mutex>

#include "cloud/auth_state.hpp"
#include "engine/scan/scan_job.hpp"
#include "gui/api/auto_scan.hpp"
#include "gui/api/endpoint_groups.hpp"
#include "gui/api/state_answer.hpp"
#include "applog/app_log.hpp"
#include "source/disk_list.hpp"

namespace quarno::gui {
namespace {

ProtocolResponse acknowledge() { return json_ok(Json{{"ok", true}}); }

// Without a Drive connection the scan runs without its live upload, and the
// answer says why.
ProtocolResponse start_answer(bool drive_refused) {
    if (drive_refused) return json_ok(Json{{"drive_error", cloud::kDriveNotConnected}, {"ok", true}});
    return acknowledge();
}

// Two clicks of one double click reach the program a fraction of a second
// apart; a person who means a second scan of the same disk asks later.
constexpr auto kRepeatWindow = std::chrono::seconds(1);

// What a start asks for, as one text: a repeat asks for exactly the same.
std::string scan_request_text(std::string_view device, bool carving, bool ignore_sys, const engine::ExtSelection& exts,
                              const std::optional<std::string>& drive_root, const std::optional<std::string>& drive_name) {
    std::string text(device);
    text += '\n';
    text += carving ? '1' : '0';
    text += ignore_sys ? '1' : '0';
    text += '\n' + ext_set_log_text(exts);
    if (drive_root) text += '\n' + *drive_root + '\n' + drive_name.value_or("");
    return text;
}

// The same start asked again a moment after the first, while the scan it
// started still runs unstopped: that scan goes on, and no second one
// replaces it (which would also leave the first one saved as a stopped scan).
bool repeats_last_start(const GuiState& state, const std::string& request, std::chrono::steady_clock::time_point now) {
    const ScanStarts& last = state.starts;
    if (last.request != request || now - last.at >= kRepeatWindow) return false;
    const engine::ScanStatePtr job = last.job.lock();
    if (!job || job != state.scan || state.cancel->load()) return false;
    if (last.drive_refused) {
        // Drive connected since: the live upload the first start could not have is asked for anew.
        std::shared_lock auth_lock(state.auth->mutex);
        if (cloud::has_drive_token(*state.auth)) return false;
    }
    std::shared_lock job_lock(job->mutex);
    return job->status == engine::kStatusRunning || job->status == engine::kStatusPaused;
}

ProtocolResponse handle_disks(const ProtocolRequest&, const QueryMap&, GuiState&) {
    OrderedJson list = OrderedJson::array();
    for (const source::DiskInfo& disk : source::list_disks()) list.push_back(source::serialize_disk_info(disk));
    return json_ok(list);
}

ProtocolResponse handle_scan(const ProtocolRequest& request, const QueryMap& query, GuiState& state) {
    const std::optional<std::string> device = param_or_body_value(query_value(query, "device"), request.body);
    const bool carving = flag_on_unless_zero(query, "carving");
    const bool ignore_sys = flag_on_unless_zero(query, "ignore_sys");
    const auto exts_value = query_value(query, "exts");
    engine::ExtSelection exts = exts_value ? parse_ext_list(*exts_value) : std::nullopt;
    std::optional<std::string> drive_root;
    std::optional<std::string> drive_name;
    if (flag_only_one(query, "auto_drive")) {
        const auto root = query_value(query, "drive_root_id");
        const auto name = query_value(query, "drive_root_name");
        drive_root = root && !root->empty() ? std::string(*root) : "root";
        drive_name = name && !name->empty() ? std::string(*name) : "Meu Drive";
    }
    if (!device) {
        applog::app_log("API /api/scan ERRO: device ausente");
        return protocol_response(400, kTypeJsonError, R"({"error":"device ausente"})");
    }
    applog::app_log("API /api/scan device=" + *device + " carving=" + (carving ? "true" : "false") +
            " ignore_sys=" + (ignore_sys ? "true" : "false") + " exts=" + ext_set_log_text(exts));

    std::string asked = scan_request_text(*device, carving, ignore_sys, exts, drive_root, drive_name);
    bool drive_refused = false;
    {
        std::unique_lock lock(state.mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!repeats_last_start(state, asked, now)) {
            // The old job keeps the old flags, now set to stop; the new one
            // never sees a stop meant for its predecessor.
            replace_flags(state);
            state.auto_drive_root = std::move(drive_root);
            state.auto_drive_name = std::move(drive_name);
            state.scan = engine::start_scan(*device, carving, std::move(exts), ignore_sys, state.cancel, state.pause);
            drive_refused = state.auto_drive_root && !start_drive_streaming(state, state.scan, *state.auto_drive_root);
            note_scan_start(state, std::move(asked), now, drive_refused);
            return start_answer(drive_refused);
        }
        drive_refused = state.starts.drive_refused;
    }
    applog::app_log("API /api/scan repetido: o scan iniciado há pouco continua");
    return start_answer(drive_refused);
}

ProtocolResponse handle_pause(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    applog::app_log("API /api/pause");
    std::shared_lock lock(state.mutex);
    state.pause->store(true);
    if (state.scan) {
        engine::ScanState& job = *state.scan;
        std::unique_lock job_lock(job.mutex);
        if (job.status == engine::kStatusRunning) {
            job.status = engine::kStatusPaused;
            job.message = engine::kPhasePaused;
            job.speed_mb_s = 0.0;
            job.elapsed_secs = whole_secs_since(job.started_at, std::chrono::steady_clock::now());
        }
    }
    return acknowledge();
}

ProtocolResponse handle_resume(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    applog::app_log("API /api/resume");
    std::shared_lock lock(state.mutex);
    state.pause->store(false);
    if (state.scan) {
        engine::ScanState& job = *state.scan;
        std::unique_lock job_lock(job.mutex);
        if (job.status == engine::kStatusPaused) {
            job.status = engine::kStatusRunning;
            job.message = engine::kPhaseRawPass;
        }
    }
    return acknowledge();
}

ProtocolResponse handle_stop(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    applog::app_log("API /api/stop");
    std::shared_lock lock(state.mutex);
    state.cancel->store(true);
    state.pause->store(false);
    return acknowledge();
}

ProtocolResponse handle_state(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    const auto now = std::chrono::steady_clock::now();
    std::shared_lock lock(state.mutex);
    // Lock order: the desktop state, the upload progress, then the job.
    std::shared_lock progress_lock(state.drive_progress->mutex);
    Json drive = drive_progress_json(*state.drive_progress, now);
    if (!state.scan) return json_ok(idle_state_json(state, std::move(drive)));
    std::shared_lock job_lock(state.scan->mutex);
    return json_ok(job_state_json(*state.scan, state, std::move(drive), now));
}

}  // namespace

void register_scan_endpoints(RouteTable& routes) {
    routes.add("/api/disks", handle_disks);
    routes.add("/api/scan", handle_scan);
    routes.add("/api/pause", handle_pause);
    routes.add("/api/resume", handle_resume);
    routes.add("/api/stop", handle_stop);
    routes.add("/api/state", handle_state);
}

}  // namespace quarno::gui
