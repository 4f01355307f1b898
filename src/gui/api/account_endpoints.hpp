#pragma once
// What the desktop start needs from the account part: the sign-in record as
// the session files hold it, and the engine's notices turned into e-mails
// (their failures going to the application log).
#include <memory>

#include "gui/api/shared_records.hpp"

namespace quarno::gui {

// `session` from auth.json and `drive_session` from drive_auth.json.
std::shared_ptr<AuthState> load_auth_state();

// Scan reports and local-recovery notices go out as e-mails from now on.
void install_account_notices();

}  // namespace quarno::gui
