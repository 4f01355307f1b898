#include "gui/gtk_services.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "core/text.hpp"
#include "outside/browser.hpp"
#include "platform/process.hpp"
#include "applog/app_log.hpp"

namespace quarno::gui {
namespace {

// Keeps copied text on the clipboard after exit where no clipboard manager does.
constexpr const char* kClipboardKeeper = "xclip";
constexpr std::chrono::milliseconds kClipboardHandOver{3000};

// Runs a heap-held function once on the loop.
gboolean run_once(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    (*fn)();
    return G_SOURCE_REMOVE;
}

std::optional<std::string> chooser_path(GtkFileChooser* chooser) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    if (!file) return std::nullopt;
    std::string path = utf8_lossy(std::string_view(file));
    g_free(file);
    return path;
}

// A modal native chooser; the loop keeps running while it is open.
std::optional<std::string> run_modal(GtkFileChooserAction action, std::string_view title,
                                     std::optional<std::string_view> default_name) {
    const std::string t(title);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(t.c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (default_name) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, std::string(*default_name).c_str());
    }
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) chosen = chooser_path(chooser);
    g_object_unref(dialog);
    return chosen;
}

struct OpenDialog {
    FileDialogRequest request;
    GtkFileChooserNative* dialog = nullptr;
};

void on_open_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) chosen = chooser_path(GTK_FILE_CHOOSER(native));
    open->request.reply(std::move(chosen));
    g_object_unref(native);
}

// The loop's side of a FileDialogRequest: the open dialog, shown without
// blocking the loop; its reply arrives when the user closes it.
void show_open_dialog(FileDialogRequest request) {
    applog::app_log("Dialogo arquivo (thread principal)");
    auto open = std::make_unique<OpenDialog>();
    open->dialog = gtk_file_chooser_native_new(request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                               nullptr, nullptr);
    for (const FileFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(open->dialog), filter);
    }
    open->request = std::move(request);
    GtkFileChooserNative* dialog = open->dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), open.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

bool GtkServices::post_file_dialog(FileDialogRequest request) {
    if (ending_.load()) return false;
    auto* fn = new std::function<void()>([r = std::move(request)]() mutable { show_open_dialog(std::move(r)); });
    g_idle_add(run_once, fn);
    return true;
}

bool GtkServices::call_later(std::chrono::milliseconds delay, std::function<void()> fn) {
    if (ending_.load()) return false;
    g_timeout_add(static_cast<guint>(delay.count()), run_once, new std::function<void()>(std::move(fn)));
    return true;
}

std::optional<std::string> GtkServices::choose_folder(std::string_view title) {
    return run_modal(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, std::nullopt);
}

std::optional<std::string> GtkServices::choose_save_file(std::string_view title, std::string_view default_name) {
    return run_modal(GTK_FILE_CHOOSER_ACTION_SAVE, title, default_name);
}

Result<std::string> GtkServices::read_clipboard_text() {
    // Waits in a nested loop for the owner's answer; an empty clipboard or
    // one without text reads as empty text.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::string();
    std::string out = utf8_lossy(std::string_view(text));
    g_free(text);
    return out;
}

void GtkServices::open_in_browser(std::string_view url) { outside::open_url_in_browser(std::string(url)); }

Status write_clipboard_text(std::string_view text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return fail("área de transferência indisponível");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

void keep_clipboard_after_exit() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // Only what this process owns is its to hand over (a copy made in
    // another program since then is left alone).
    if (!gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD)) return;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (gdk_display_supports_clipboard_persistence(display)) {
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // every form the owner offers
        gtk_clipboard_store(clipboard);
        return;
    }
    // No clipboard manager runs (a bare X server, a plain window manager):
    // xclip takes the text over and serves it until something else is copied.
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text) return;
    const std::string_view body(text);
    gchar* path = nullptr;
    GError* error = nullptr;
    const int fd = g_file_open_tmp("quarno-clipboard-XXXXXX", &path, &error);  // mode 0600
    if (fd < 0) {
        applog::app_log(std::string("Area de transferencia ao sair: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        g_free(text);
        return;
    }
    const bool written = write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    close(fd);
    g_free(text);
    if (written && platform::spawn_detached(kClipboardKeeper, {"-selection", "clipboard", "-i", path})) {
        // The file may go once xclip owns the selection, which it takes after
        // reading the whole file.
        const gint64 deadline = g_get_monotonic_time() + kClipboardHandOver.count() * 1000;
        while (gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) &&
               g_get_monotonic_time() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(10 * 1000);
        }
    }
    g_unlink(path);
    g_free(path);
}

}  // namespace quarno::gui
