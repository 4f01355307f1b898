#include "gui/close_sequence.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "applog/app_log.hpp"
#include "cloud/upload_runs.hpp"
#include "engine/history/saved_scans.hpp"
#include "gui/gtk_services.hpp"
#include "gui/web_view.hpp"

namespace quarno::gui {
namespace {

// How often the close looks at what is left (ms): often enough for the
// notice's percentage to move smoothly, seldom enough to cost nothing.
constexpr guint kCloseTick = 100;
// The notice is sent again now and then even when it has not changed: the
// page may have been loading when it was first sent.
constexpr unsigned kResendTicks = 10;

bool job_unfinished(const engine::ScanStatePtr& job) {
    if (!job) return false;
    std::shared_lock lock(job->mutex);
    return job->status == engine::kStatusRunning || job->status == engine::kStatusPaused || job->saving;
}

struct SignalRoute {
    CloseSequence* close;
    const char* name;
};

gboolean on_signal(gpointer data) {
    const auto& route = *static_cast<const SignalRoute*>(data);
    route.close->begin(std::string("sinal ") + route.name);
    return G_SOURCE_CONTINUE;  // a repeated signal finds the close under way
}

// The notice's lines, one per thing still being done.
std::vector<std::string> close_notice_lines(const CloseWait& wait) {
    std::vector<std::string> lines;
    if (wait.uploads > 0) lines.emplace_back("Interrompendo envios ao Google Drive…");
    if (wait.saves.saves > 0) {
        const auto& s = wait.saves;
        const std::uint64_t percent = s.entries_total == 0 ? 0 : s.entries_written * 100 / s.entries_total;
        lines.push_back(std::string(s.saves == 1 ? "Salvando a varredura… " : "Salvando as varreduras… ") +
                        std::to_string(percent) + "%");
    } else if (wait.scan_ending) {
        lines.emplace_back("Encerrando a varredura…");
    }
    return lines;
}

}  // namespace

void CloseSequence::begin(const std::string& why) {
    if (started_) return;
    started_ = true;
    applog::app_log("Fechando o programa (" + why + ")");
    {
        std::shared_lock lock(state_->mutex);
        state_->cancel->store(true);
        state_->pause->store(false);  // a paused scan ends too
        job_ = state_->scan;
    }
    cloud::upload_runs().stop_all();
    services_->mark_loop_ending();
    on_tick(this);
    g_timeout_add(kCloseTick, on_tick, this);
}

CloseWait CloseSequence::what_is_left() const {
    CloseWait wait;
    wait.uploads = cloud::upload_runs().running();
    wait.scan_ending = job_unfinished(job_);
    wait.saves = engine::history_save_progress();
    return wait;
}

gboolean CloseSequence::on_tick(gpointer self) {
    auto& close = *static_cast<CloseSequence*>(self);
    const CloseWait wait = close.what_is_left();
    if (wait.over()) {
        applog::app_log("Fechamento concluído");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::vector<std::string> lines = close_notice_lines(wait);
    if (close.view_ && (lines != close.shown_ || ++close.ticks_since_shown_ >= kResendTicks)) {
        show_closing_notice(close.view_, lines);
        close.shown_ = std::move(lines);
        close.ticks_since_shown_ = 0;
    }
    return G_SOURCE_CONTINUE;
}

void close_on_signals(CloseSequence& close) {
    const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : signals)
        g_unix_signal_add(number, on_signal, new SignalRoute{&close, name});  // lives as long as the loop
}

}  // namespace quarno::gui
