#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {

// The endpoints of recovery, the CSV report and saved scans; until they are added here their paths answer
// "Not Found".
void register_recover_endpoints(RouteTable& routes) { (void)routes; }

}  // namespace quarno::gui
