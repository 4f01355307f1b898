#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {

// The endpoints of disks, scan control and state; until they are added here their paths answer
// "Not Found".
void register_scan_endpoints(RouteTable& routes) { (void)routes; }

}  // namespace quarno::gui
