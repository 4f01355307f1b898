/*
 * Answers the page's small requests: recent log lines, clipboard text, choosing an image file, the
 * support page and the permission questions. Most handlers return their answer directly, while
 * pick_image keeps the responder and answers later from the window's loop. Handlers that need the
 * desktop get its services from the state and allow for there being none.
 */
#include <chrono>
#include <mutex>

#include "core/text.hpp"
#include "gui/api/endpoint_groups.hpp"
#include "gui/api/log_tail.hpp"
#include "applog/app_log.hpp"

#ifndef QUARNO_SUPPORT_URL
// A build can define this macro itself to point the support button elsewhere.
#define QUARNO_SUPPORT_URL "https://quarno.invalid/suporte"
#endif

namespace quarno::gui {
namespace {

constexpr std::size_t kNotificationCount = 20;
constexpr std::string_view kPickImageTitle = "Selecione uma imagem de disco (.img / .dmg raw)";
// Bounds how long a request can stay pending behind a dialog nobody closes.
constexpr auto kPickImageLimit = std::chrono::seconds(300);
constexpr std::string_view kOnlyOnMac = R"({"error":"Disponível apenas no macOS"})";

ProtocolResponse notifications(const ProtocolRequest&, const QueryMap&, GuiState&) {
    Json items = Json::array();
    for (std::string& line : newest_log_lines(applog::app_log_path(), kNotificationCount)) items.push_back(std::move(line));
    return json_ok(Json{{"items", std::move(items)}});
}

// Failures also go out through json_ok, so the page has to look at `ok` rather than the status.
// The log gets only the text's length in bytes, never the copied text.
ProtocolResponse clipboard(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    applog::app_log("API /api/clipboard");
    const std::shared_ptr<DesktopServices> services = services_of(state);
    Result<std::string> text = services ? services->read_clipboard_text() : fail("sem janela");
    if (!text) {
        applog::app_log("API /api/clipboard erro: " + text.error().message());
        return json_ok(Json{{"error", text.error().message()}, {"ok", false}});
    }
    applog::app_log("API /api/clipboard ok len=" + std::to_string(text->size()));
    return json_ok(Json{{"ok", true}, {"text", std::move(*text)}});
}

// Answers a pending pick exactly once: the dialog's reply and the time limit
// race, and whichever comes second is dropped.
class PickAnswer {
public:
    explicit PickAnswer(Responder respond) : respond_(std::move(respond)) {}
    void operator()(std::optional<std::string> path) {
        Responder respond;
        {
            std::lock_guard lock(mutex_);
            // An empty responder marks the pick as answered.
            if (!respond_) return;
            respond = std::move(respond_);
            // A move need not leave its source empty, and the test above depends on that.
            respond_ = nullptr;
        }
        // Called after the lock is released, so a slow responder cannot hold up the other caller.
        respond(json_ok(Json{{"path", path ? Json(utf8_lossy(std::string_view(*path))) : Json(nullptr)}}));
    }

private:
    std::mutex mutex_;
    Responder respond_;
};

// The dialog opens on the loop and the request is answered when it closes;
// the main thread is never held while the user chooses.
void pick_image(const ProtocolRequest&, const QueryMap&, GuiState& state, Responder respond) {
    // Shared because the dialog's reply and the timer each keep a copy, and either may be the last
    // to let go.
    auto answer = std::make_shared<PickAnswer>(std::move(respond));
    const std::shared_ptr<DesktopServices> services = services_of(state);
    FileDialogRequest request{std::string(kPickImageTitle), {},
                              [answer](std::optional<std::string> path) { (*answer)(std::move(path)); }};
    // With no window, or once the loop is ending, no reply would ever come, so the pick is
    // answered with a null path at once.
    if (!services || !services->post_file_dialog(std::move(request))) return (*answer)(std::nullopt);
    // The limit ends only the request: the dialog stays open, and a path chosen later is dropped.
    services->call_later(kPickImageLimit, [answer] { (*answer)(std::nullopt); });
}

ProtocolResponse open_support(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    if (const auto services = services_of(state)) services->open_in_browser(QUARNO_SUPPORT_URL);
    return json_ok(Json{{"ok", true}});
}

// A constant answer; nothing is probed.
ProtocolResponse permissions_check(const ProtocolRequest&, const QueryMap&, GuiState&) {
    return json_ok(Json{{"full_disk_access", true}, {"is_admin", true}, {"os", "other"}});
}

ProtocolResponse only_on_mac(const ProtocolRequest&, const QueryMap&, GuiState&) {
    return protocol_response(400, kTypeJsonError, std::string(kOnlyOnMac));
}

}  // namespace

void register_utility_endpoints(RouteTable& routes) {
    routes.add("/api/notifications", notifications);
    routes.add("/api/clipboard", clipboard);
    // Deferred because the handler returns before its answer exists.
    routes.add_deferred("/api/pick-image", pick_image);
    routes.add("/api/open-support", open_support);
    routes.add("/api/permissions/check", permissions_check);
    routes.add("/api/elevate", only_on_mac);
    routes.add("/api/open-fda", only_on_mac);
}

}  // namespace quarno::gui
