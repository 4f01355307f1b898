#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {

// The endpoints of the file list and previews; until they are added here their paths answer
// "Not Found".
void register_files_endpoints(RouteTable& routes) { (void)routes; }

}  // namespace quarno::gui
