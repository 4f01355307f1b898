#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {

// The endpoints of sign-in, local accounts and e-mail settings; until they are added here their paths answer
// "Not Found".
void register_account_endpoints(RouteTable& routes) { (void)routes; }

}  // namespace quarno::gui
