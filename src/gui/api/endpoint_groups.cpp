#include "gui/api/endpoint_groups.hpp"

#include <span>

namespace quarno::gui {

// Every group of the API, in one list. A new group is one line here (and its
// declaration in the header).
constexpr EndpointGroup kEndpointGroups[] = {
    {"static", register_static_endpoints},
    {"utility", register_utility_endpoints},
    {"scan", register_scan_endpoints},
    {"files", register_files_endpoints},
    {"recover", register_recover_endpoints},
    {"history", register_history_endpoints},
    {"account", register_account_endpoints},
    {"drive", register_drive_endpoints},
};

const RouteTable& api_routes() {
    static const RouteTable table = [] {
        RouteTable t;
        for (const EndpointGroup& group : kEndpointGroups) group.add_routes(t);
        return t;
    }();
    return table;
}

}  // namespace quarno::gui
