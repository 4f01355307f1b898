/*
 * Lets a test drive a background job from outside: call() sends a GET through the router,
 * wait_until() polls with job_ended(), and the entries or the app log are read afterwards. The job
 * shares its progress record and scan with the test, so the readers here take a shared lock. The
 * state needs a session and a scan before a job is started.
 */
#pragma once
// What the tests of upload jobs share: the router called as the page calls
// it, a Google session for the sign-in record, a finished scan job over an
// image, and bounded waits for a job to end.
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/auth_state.hpp"
#include "cloud/google_auth.hpp"
#include "engine/job/scan_state.hpp"
#include "gui/api/gui_state.hpp"
#include "gui/api/router.hpp"
#include "applog/app_log.hpp"
#include "support/loopback.hpp"

namespace quarno::testing {

inline gui::ProtocolResponse call(gui::GuiState& state, const std::string& uri) {
    return gui::handle_protocol_request({"GET", "quarno://localhost" + uri, ""}, state);
}

// Expires 3000 seconds from now, so a renewal during a test comes from a refused token and not
// from age.
inline cloud::AuthSession google_session(std::string token = "tok-test") {
    return cloud::AuthSession{"google", std::move(token), "refresh-test", cloud::unix_now() + 3000,
                              "ana@example.com", "Ana", std::nullopt};
}

inline engine::ScanStatePtr scan_of(const source::SourcePtr& source, std::vector<fs::RecoveredEntry> entries,
                                    std::string status = "done") {
    engine::ScanFields f;
    f.id = "scan_1";
    f.status = std::move(status);
    f.entries = std::move(entries);
    f.source = source;
    return engine::share_scan_state(std::move(f));
}

// Returns false at the limit instead of failing the test, so the caller must check the result.
// `done` is tried before the first pause.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(180)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline bool job_ended(const gui::GuiState& state) {
    std::shared_lock lock(state.drive_progress->mutex);
    return !state.drive_progress->running;
}

inline std::vector<std::string> statuses(const engine::ScanStatePtr& scan) {
    std::shared_lock lock(scan->mutex);
    std::vector<std::string> out;
    for (const auto& e : scan->entries) out.push_back(e.status);
    return out;
}

inline std::string app_log_text() { return read_text(applog::app_log_path()); }

}  // namespace quarno::testing
