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

ProtocolResponse handle_history(const ProtocolRequest&, const QueryMap&, GuiState&) {
    return json_ok_saved_scans(engine::history_list());
}

ProtocolResponse handle_history_load(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    const std::string_view id = query_value(query, "id").value_or("");
    auto loaded = engine::history_load(id);
    if (!loaded) return json_error(404, loaded.error().message());
    applog::app_log("Histórico carregado: " + loaded->id + " (" + std::to_string(loaded->entries.size()) + " arquivos)");
    engine::ScanStatePtr job = engine::share_scan_state(std::move(*loaded));
    engine::ScanStatePtr previous;
    {
        std::unique_lock lock(state.mutex);
        replace_flags(state);
        previous = std::exchange(state.scan, std::move(job));
    }
    // A large previous job is freed here, outside the lock every request needs.
    previous.reset();
    return json_ok(Json{{"ok", true}});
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
    routes.add_off_main("/api/history/load", handle_history_load);
    routes.add("/api/history/delete", handle_history_delete);
}

}  // namespace quarno::gui
