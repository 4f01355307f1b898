/*
 * Builds the shared desktop state and makes the changes that replacing a job needs. The two
 * functions that modify an existing state take no lock themselves, and `state.scan` must hold the
 * new job before note_scan_start records a weak handle to it.
 */
#include "gui/api/gui_state.hpp"

namespace quarno::gui {

SharedFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

GuiStatePtr make_gui_state(std::shared_ptr<DesktopServices> services, std::shared_ptr<AuthState> auth) {
    auto state = std::make_shared<GuiState>();
    state->event_proxy = std::move(services);
    state->cancel = new_flag();
    state->pause = new_flag();
    state->drive_progress = std::make_shared<DriveUploadProgress>();
    state->auth = auth ? std::move(auth) : std::make_shared<AuthState>();
    return state;
}

std::shared_ptr<DesktopServices> services_of(const GuiState& state) {
    std::shared_lock lock(state.mutex);
    return state.event_proxy;
}

void replace_flags(GuiState& state) {
    // The old pair is signalled before its handles are dropped: a job still holding them sees the
    // stop, and the new job's flags start out false.
    if (state.cancel) state.cancel->store(true);
    if (state.pause) state.pause->store(false);
    state.cancel = new_flag();
    state.pause = new_flag();
    // A Drive result belongs to the job it was sent from.
    if (state.drive_progress) cloud::progress_clear(*state.drive_progress);
}

void note_scan_start(GuiState& state, std::string request, std::chrono::steady_clock::time_point at,
                     bool drive_refused) {
    ScanStarts& starts = state.starts;
    ++starts.count;
    starts.request = std::move(request);
    starts.at = at;
    starts.job = state.scan;
    starts.drive_refused = drive_refused;
}

}  // namespace quarno::gui
