#pragma once
// The window's side of DesktopServices: GTK's loop, native choosers and
// clipboard. Everything runs on the main thread.
#include <atomic>
#include <memory>

#include "gui/api/desktop_services.hpp"

namespace quarno::gui {

class GtkServices : public DesktopServices {
public:
    bool post_file_dialog(FileDialogRequest request) override;
    bool call_later(std::chrono::milliseconds delay, std::function<void()> fn) override;
    std::optional<std::string> choose_folder(std::string_view title) override;
    std::optional<std::string> choose_save_file(std::string_view title, std::string_view default_name) override;
    Result<std::string> read_clipboard_text() override;
    void open_in_browser(std::string_view url) override;

    // Once the loop is ending, posts are refused (their requesters answer at once).
    void mark_loop_ending() { ending_.store(true); }

private:
    std::atomic<bool> ending_{false};
};

// Puts text on the clipboard (owned by this process while it runs).
Status write_clipboard_text(std::string_view text);

// Called once the loop has ended: when this process still owns the clipboard,
// hands its contents on so that what was copied in the window can still be
// pasted after the window is gone: to the desktop's clipboard manager when
// one runs, else (text only) to an xclip started for it, which serves the text
// until something else is copied. Waits (a nested loop, a few seconds at most)
// until the contents have been taken.
void keep_clipboard_after_exit();

}  // namespace quarno::gui
