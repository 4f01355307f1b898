#include "gui/api/sessions.hpp"

namespace quarno::gui {

// No session files are read yet: the desktop starts signed out.
std::shared_ptr<AuthState> load_auth_state() { return std::make_shared<AuthState>(); }

}  // namespace quarno::gui
