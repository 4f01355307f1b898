#pragma once
// The local API's dispatcher. Each endpoint group registers its routes from
// its own file (see endpoint_groups.hpp); the router matches the request's
// path byte for byte and hands the request, its query map and the desktop
// state to the route's handler.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/api/gui_state.hpp"
#include "gui/api/protocol.hpp"
#include "gui/api/query.hpp"

namespace quarno::gui {

// Answers before returning. Runs on the main thread, or on the background
// worker for the routes added with add_off_main.
using Handler = ProtocolResponse (*)(const ProtocolRequest& request, const QueryMap& query, GuiState& state);

// Answers later through the responder (exactly once), for the handler that
// must not hold the main thread while it waits.
using DeferredHandler = void (*)(const ProtocolRequest& request, const QueryMap& query, GuiState& state,
                                 Responder respond);

class RouteTable {
public:
    void add(std::string path, Handler handler);
    void add_deferred(std::string path, DeferredHandler handler);
    // A handler whose work grows with the user's data (a saved scan of a
    // million files): it runs on the background worker (run_off_main) and its
    // answer goes back through the responder, so the window keeps answering
    // meanwhile. The handler itself is an ordinary one and may be called
    // directly.
    void add_off_main(std::string path, Handler handler);
    // Paths that match nothing exactly but begin with `prefix`.
    void add_prefix(std::string prefix, Handler handler);

    struct Route {
        Handler handler = nullptr;
        DeferredHandler deferred = nullptr;
        bool off_main = false;  // `handler` runs on the background worker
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
// `respond`, at once for every route but the deferred and off-main ones. The
// state must outlive every request handed over (the desktop's lives as long
// as the process).
void dispatch_protocol_request(const ProtocolRequest& request, GuiState& state, Responder respond);

// Runs `work` on the one background worker of the local API, after the work
// handed over before it: long requests never run side by side, so two loads
// of a large saved scan never hold it twice in memory at once.
void run_off_main(std::function<void()> work);

// The same as a plain function for callers off the window's loop (tests, the
// benchmark): a deferred or off-main answer is waited for (up to 310 s).
ProtocolResponse handle_protocol_request(const ProtocolRequest& request, GuiState& state);

// The answer to a query value holding NUL.
inline constexpr std::string_view kInvalidInput = "Parâmetro inválido";

}  // namespace quarno::gui
