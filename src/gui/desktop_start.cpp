// The desktop mode's start-up: window, menu, shared state, the automatic
// scan, the web view, then the loop until the close (close_sequence.hpp) has
// finished its work.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "cli/desktop_entry.hpp"
#include "gui/api/account_endpoints.hpp"
#include "gui/api/auto_scan.hpp"
#include "gui/api/sessions.hpp"
#include "gui/close_sequence.hpp"
#include "gui/edit_menu.hpp"
#include "gui/gtk_services.hpp"
#include "gui/web_view.hpp"

namespace quarno::gui {
namespace {

constexpr const char* kTitle = "Quarno Pro — Data Recovery Engine";
constexpr int kWidth = 1240, kHeight = 760;
constexpr int kMinWidth = 1020, kMinHeight = 640;
// The loop wakes at least this often (ms); menu clicks wait for the next
// wake-up, so this bounds the delay between a click and its action.
constexpr guint kWakeUp = 50;

bool g_automation = false;

struct Desktop {
    GuiStatePtr state;
    std::shared_ptr<GtkServices> services;
    WebKitWebView* view = nullptr;
    std::deque<std::string> menu_clicks;  // the menu's event channel, drained at each wake-up
    std::unique_ptr<CloseSequence> close;
};

void on_menu_item(GtkMenuItem* item, gpointer data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarno-id"));
    static_cast<Desktop*>(data)->menu_clicks.emplace_back(id ? id : "");
}

// Each wake-up of the loop delivers the menu clicks that arrived since the
// last one, in order.
gboolean on_wake_up(gpointer data) {
    auto& desktop = *static_cast<Desktop*>(data);
    while (!desktop.menu_clicks.empty()) {
        const std::string id = std::move(desktop.menu_clicks.front());
        desktop.menu_clicks.pop_front();
        on_menu_event(id, desktop.view);
    }
    return G_SOURCE_CONTINUE;
}

void build_menu(GtkWidget* box, GtkWindow* window, Desktop& desktop) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accel);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* edit = gtk_menu_item_new_with_label("Editar");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const EditMenuItem& entry : kEditMenu) {
        if (!*entry.id) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
        g_object_set_data(G_OBJECT(item), "quarno-id", const_cast<char*>(entry.id));
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(entry.accelerator, &key, &mods);
        gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &desktop);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(edit), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), edit);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

// The window stays until the close has finished its work (close_sequence.hpp).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Desktop*>(data)->close->begin("janela fechada");
    return TRUE;
}

}  // namespace

}  // namespace quarno::gui

namespace quarno {

void allow_automation() { gui::g_automation = true; }

Status run_gui() {
    using namespace quarno::gui;
    // The environment is read (and the automatic-scan variables removed)
    // before the toolkit starts any thread of its own.
    const std::optional<AutoScanRequest> auto_scan = take_auto_scan_env();

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(fmt::format("Erro ao criar janela: não foi possível abrir a tela '{}'", display ? display : ""));
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) return fail("Erro ao criar janela: a janela não pôde ser criada");
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    auto* desktop = new Desktop;  // lives until the process exits
    desktop->services = std::make_shared<GtkServices>();
    build_menu(box, GTK_WINDOW(window), *desktop);

    desktop->state = make_gui_state(desktop->services, load_auth_state());
    desktop->close = std::make_unique<CloseSequence>(desktop->state, desktop->services);
    close_on_signals(*desktop->close);  // from here on a termination signal closes as the window does
    install_account_notices();  // before the automatic scan, whose end mails its report
    if (auto_scan) start_auto_scan(*desktop->state, *auto_scan);

    Result<WebKitWebView*> view = build_web_view(desktop->state, g_automation);
    if (!view) {
        gtk_widget_destroy(window);
        return fail(fmt::format("Erro ao iniciar WebView nativa: {}", view.error().message()));
    }
    desktop->view = *view;
    desktop->close->set_view(desktop->view);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(desktop->view), TRUE, TRUE, 0);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), desktop);
    g_timeout_add(kWakeUp, on_wake_up, desktop);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(desktop->view));

    gtk_main();
    keep_clipboard_after_exit();
    // Background threads are detached and may still run: end at once
    // instead of tearing down what they use.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace quarno
