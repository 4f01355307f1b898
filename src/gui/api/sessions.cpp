#include "gui/api/sessions.hpp"

#include "account/settings_files.hpp"

namespace quarno::gui {

std::shared_ptr<AuthState> load_auth_state() {
    auto auth = std::make_shared<AuthState>();
    auth->session = account::load_auth_session();
    auth->drive_session = account::load_drive_session();
    // Without a Drive session of its own, a Google sign-in also serves Drive;
    // a local account never does.
    if (!auth->drive_session) {
        std::optional<AuthSession> signed_in = account::load_auth_session();
        if (signed_in && signed_in->provider == "google") auth->drive_session = std::move(signed_in);
    }
    return auth;
}

}  // namespace quarno::gui
