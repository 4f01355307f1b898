/*
 * Serves the page and its font from data embedded in the program, without reading the request or
 * the desktop state.
 */
#include "gui/api/embedded_assets.hpp"
#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {
namespace {

ProtocolResponse page(const ProtocolRequest&, const QueryMap&, GuiState&) {
    return protocol_response(200, kTypeHtml, std::string(embedded_page()));
}

ProtocolResponse font(const ProtocolRequest&, const QueryMap&, GuiState&) {
    return protocol_response(200, kTypeFont, std::string(embedded_font()));
}

}  // namespace

// Both page paths share one handler, so they cannot drift apart.
void register_static_endpoints(RouteTable& routes) {
    routes.add("/", page);
    routes.add("/index.html", page);
    routes.add("/assets/Inter.ttf", font);
}

}  // namespace quarno::gui
