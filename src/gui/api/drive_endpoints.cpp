#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {

// The endpoints of Drive folders and uploads; until they are added here their paths answer
// "Not Found".
void register_drive_endpoints(RouteTable& routes) { (void)routes; }

}  // namespace quarno::gui
