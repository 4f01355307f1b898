#pragma once
// The sign-in sessions the desktop starts with.
#include <memory>

#include "gui/api/shared_records.hpp"

namespace quarno::gui {

// The AuthState at start: the saved sign-in session, and the Drive session
// from its own file or else a copy of a Google sign-in. Missing or unreadable
// files give absent sessions; nothing here fails.
std::shared_ptr<AuthState> load_auth_state();

}  // namespace quarno::gui
