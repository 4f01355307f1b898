#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {

// The endpoints of Drive folders and uploads; until they are added here their paths answer
// "Not Found".
void register_drive_endpoints(RouteTable& routes) { (void)routes; }

}  // namespace quarno::gui

#include "gui/api/auto_scan.hpp"

namespace quarno::gui {

// Live upload of new finds to Drive; nothing is uploaded until uploads exist.
void start_drive_streaming(GuiState& state, const engine::ScanStatePtr& job, const std::string& folder_id) {
    (void)state, (void)job, (void)folder_id;
}

}  // namespace quarno::gui
