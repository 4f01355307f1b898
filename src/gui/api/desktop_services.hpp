#pragma once
// What the request handlers need from the window, behind one interface: the
// window implements it with GTK, tests inject a scripted stand-in. Every call
// is made on the main thread.
//
// The modal choosers return only after the user has closed them; while they
// are open the loop keeps running (other requests are answered), so a caller
// must hold no lock across them and take its locks after the dialog.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "gui/api/shared_records.hpp"

namespace quarno::gui {

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Posts a file-dialog request to the loop (the event-loop proxy). The
    // dialog opens on the next turn of the loop and the request's `reply` is
    // called when it closes. false when the loop is gone.
    virtual bool post_file_dialog(FileDialogRequest request) = 0;

    // Runs `fn` once on the loop after `delay`. false when the loop is gone.
    virtual bool call_later(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

    // Modal folder chooser: the chosen folder, or nothing when cancelled.
    virtual std::optional<std::string> choose_folder(std::string_view title) = 0;

    // Modal save chooser with a suggested file name: the chosen path, or
    // nothing when cancelled.
    virtual std::optional<std::string> choose_save_file(std::string_view title, std::string_view default_name) = 0;

    // The clipboard's text, or the reason it cannot be read.
    virtual Result<std::string> read_clipboard_text() = 0;

    // Hands a web address to the user's browser; a failure is ignored.
    virtual void open_in_browser(std::string_view url) = 0;
};

}  // namespace quarno::gui
