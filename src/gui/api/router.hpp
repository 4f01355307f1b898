#pragma once
// The local API's dispatcher. Each endpoint group registers its routes from
// its own file (see endpoint_groups.hpp); the router matches the request's
// path byte for byte and hands the request, its query map and the desktop
// state to the route's handler.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/api/gui_state.hpp"
#include "gui/api/protocol.hpp"
#include "gui/api/query.hpp"

namespace quarno::gui {

// Answers before returning. Runs on the main thread.
using Handler = ProtocolResponse (*)(const ProtocolRequest& request, const QueryMap& query, GuiState& state);

// Answers later through the responder (exactly once, on the main thread),
// for the handler that must not hold the main thread while it waits.
using DeferredHandler = void (*)(const ProtocolRequest& request, const QueryMap& query, GuiState& state,
                                 Responder respond);

class RouteTable {
public:
    void add(std::string path, Handler handler);
    void add_deferred(std::string path, DeferredHandler handler);
    // Paths that match nothing exactly but begin with `prefix`.
    void add_prefix(std::string prefix, Handler handler);

    struct Route {
        Handler handler = nullptr;
        DeferredHandler deferred = nullptr;
    };
    // The route of a path, or nullptr (the not-found answer).
    const Route* find(std::string_view path) const;

    std::vector<std::string> exact_paths() const;

private:
    void claim(const std::string& path);

    std::unordered_map<std::string, Route> exact_;
    std::vector<std::pair<std::string, Route>> prefixes_;
};

// The table of every registered group, built once.
const RouteTable& api_routes();

// The scheme's entry: parses the request, dispatches it and answers through
// `respond`, at once for every route but the deferred ones.
void dispatch_protocol_request(const ProtocolRequest& request, GuiState& state, Responder respond);

// The same as a plain function for callers off the window's loop (tests, the
// benchmark): a deferred answer is waited for, up to `deferred_limit`.
ProtocolResponse handle_protocol_request(const ProtocolRequest& request, GuiState& state);

// The answer to a query value holding NUL.
inline constexpr std::string_view kInvalidInput = "Parâmetro inválido";

}  // namespace quarno::gui
