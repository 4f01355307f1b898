#pragma once
// Ending the desktop program. The window's close button and a termination
// signal (SIGTERM, SIGINT, SIGHUP) both lead here, and the sequence runs
// once: the scan is told to stop and every upload run to stop cleanly; the
// window stays open with a notice over the page saying what is still being
// done ("Interrompendo envios ao Google Drive…", "Salvando a varredura…
// 42%"); and the loop ends only once no upload runs any more and every saved
// scan under way is written whole, however long that takes, so that closing
// never leaves half a saved scan or half a file on the remote.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "engine/history/saves_under_way.hpp"
#include "engine/job/scan_state.hpp"
#include "gui/api/gui_state.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace quarno::gui {

class GtkServices;

// What still holds the close back.
struct CloseWait {
    std::size_t uploads = 0;     // upload runs not yet stopped
    bool scan_ending = false;    // the scan current at the close has not finished (or saved) yet
    engine::SaveProgress saves;  // saved scans being written

    bool over() const { return uploads == 0 && !scan_ending && saves.saves == 0; }
};

class CloseSequence {
public:
    CloseSequence(GuiStatePtr state, std::shared_ptr<GtkServices> services)
        : state_(std::move(state)), services_(std::move(services)) {}

    // The view the notice is shown in (none before it exists).
    void set_view(WebKitWebView* view) { view_ = view; }

    // Starts the close, `why` naming its cause in the application log; a
    // close already under way ignores further requests.
    void begin(const std::string& why);

private:
    static gboolean on_tick(gpointer self);
    CloseWait what_is_left() const;

    GuiStatePtr state_;
    std::shared_ptr<GtkServices> services_;
    WebKitWebView* view_ = nullptr;
    engine::ScanStatePtr job_;  // the scan current when the close began
    std::vector<std::string> shown_;
    unsigned ticks_since_shown_ = 0;
    bool started_ = false;
};

// SIGTERM, SIGINT and SIGHUP start `close` from the main loop instead of
// ending the process at once. `close` lives as long as the loop.
void close_on_signals(CloseSequence& close);

}  // namespace quarno::gui
