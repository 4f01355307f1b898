#pragma once
// The endpoint groups of the local API. Each group lives in its own file,
// src/gui/api/<group>_endpoints.cpp, and adds its routes to the table; the
// list in endpoint_groups.cpp is the one place that names them all.
#include "gui/api/router.hpp"

namespace quarno::gui {

void register_static_endpoints(RouteTable& routes);   // the page and its font
void register_utility_endpoints(RouteTable& routes);  // bell, clipboard, image picker, support, permissions
void register_scan_endpoints(RouteTable& routes);     // disks, scan control, state
void register_files_endpoints(RouteTable& routes);    // file list, previews
void register_recover_endpoints(RouteTable& routes);  // recovery, report
void register_history_endpoints(RouteTable& routes);  // saved scans: list, load, delete
void register_account_endpoints(RouteTable& routes);  // sign-in, accounts, e-mail settings
void register_drive_endpoints(RouteTable& routes);    // Drive folders and uploads

using GroupRegistrar = void (*)(RouteTable&);
struct EndpointGroup {
    const char* name;
    GroupRegistrar add_routes;
};

}  // namespace quarno::gui
