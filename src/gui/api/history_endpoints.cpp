// The saved scans: list, load and delete. Listing and loading read files that
// grow with the scans (hundreds of megabytes for a disk of a million files),
// so they run on the background worker and the window keeps answering.
#include <mutex>
#include <shared_mutex>

#include "applog/app_log.hpp"
#include "engine/history/saved_scans.hpp"
#include "gui/api/endpoint_groups.hpp"

namespace quarno::gui {
namespace {

constexpr std::string_view kLoadOvertaken =
    "Um novo scan começou enquanto o histórico carregava: o scan salvo não foi aberto.";

ProtocolResponse handle_history(const ProtocolRequest&, const QueryMap&, GuiState&) {
    return json_ok_saved_scans(engine::history_list());
}

// `starts_when_asked` is how many scans had been started when the user asked
// for the load.
ProtocolResponse load_saved_scan(std::string_view id, std::uint64_t starts_when_asked, GuiState& state) {
    auto loaded = engine::history_load(id);
    if (!loaded) return json_error(404, loaded.error().message());
    const std::string line =
        "Histórico carregado: " + loaded->id + " (" + std::to_string(loaded->entries.size()) + " arquivos)";
    engine::ScanStatePtr job = engine::share_scan_state(std::move(*loaded));
    engine::ScanStatePtr previous;
    {
        std::unique_lock lock(state.mutex);
        // A load takes a while on a large scan; a scan the user started
        // meanwhile is what the user now looks at, running or already over,
        // and is neither stopped nor hidden behind the older saved one.
        if (state.starts.count != starts_when_asked) return json_error(400, kLoadOvertaken);
        replace_flags(state);
        previous = std::exchange(state.scan, std::move(job));
    }
    applog::app_log(line);
    // A large previous job is freed here, outside the lock every request needs.
    previous.reset();
    return json_ok(Json{{"ok", true}});
}

// Notes the scans started so far on the window's thread, then reads the
// saved scan on the background worker.
void handle_history_load(const ProtocolRequest&, const QueryMap& query, GuiState& state, Responder respond) {
    std::string id(query_value(query, "id").value_or(""));
    std::uint64_t starts_when_asked = 0;
    {
        std::shared_lock lock(state.mutex);
        starts_when_asked = state.starts.count;
    }
    run_off_main([id = std::move(id), starts_when_asked, &state, respond = std::move(respond)] {
        respond(load_saved_scan(id, starts_when_asked, state));
    });
}

ProtocolResponse handle_history_delete(const ProtocolRequest&, const QueryMap& query, GuiState&) {
    const std::string_view id = query_value(query, "id").value_or("");
    if (auto st = engine::history_delete(id); !st) return json_error(400, st.error().message());
    applog::app_log("Histórico excluído: " + std::string(id));
    return json_ok(Json{{"ok", true}});
}

}  // namespace

void register_history_endpoints(RouteTable& routes) {
    routes.add_off_main("/api/history", handle_history);
    routes.add_deferred("/api/history/load", handle_history_load);
    routes.add("/api/history/delete", handle_history_delete);
}

}  // namespace quarno::gui
