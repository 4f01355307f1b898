// Figures of the saved scans at the size of a real disk, printed in one run:
//   /api/history with one large saved scan present, the first time and again
//     (targets: under 2 s, then under 100 ms; peak memory growth under 64 MB);
//   /api/history/load of that scan (target: under 3 s, peak memory growth at
//     most 1.3 times what the loaded job keeps);
//   /api/state while each of them runs (target: answered within 100 ms).
//
// The requests go through one "window" thread as the web view hands them
// over: each /api/state waits there behind whatever the window is doing, so
// its latency is what the user would see.
//
// Usage: history_bench [--entries N] [--runs K] [--spaced 0|1] [--dir FOLDER]
//   --entries  entries in the saved scan (default 1,000,000)
//   --runs     byte runs per entry (default 1; 1340 with 4826 entries gives
//              the heavily fragmented case)
//   --spaced   1 writes the file with spaces between its parts, a form the
//              program never writes, so it is read by the general JSON reader
//              instead of the quick pass (older or hand-edited files)
//   --dir      where the temporary APPDATA is made (default the system's
//              temporary folder); it is removed at the end
// Output: one "key: value" line per figure, for scripts to pick up.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/history/saved_scan_json.hpp"
#include "fs/entry/entry_json.hpp"
#include "gui/api/gui_state.hpp"
#include "gui/api/router.hpp"

namespace {

using namespace quarno;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Resident and peak resident memory of this process, in MiB.
double status_mib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0;
}
double rss_mib() { return status_mib("VmRSS:"); }
double peak_mib() { return status_mib("VmHWM:"); }
// Starts a new peak from the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
void settle() { ::malloc_trim(0); }

// The window's thread: runs what it is handed, one thing at a time.
class Window {
public:
    Window() : thread_([this] { run(); }) {}
    ~Window() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        ready_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!fn) return;
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

gui::ProtocolRequest request(const std::string& path) { return {"GET", "quarno://localhost" + path, ""}; }

// One request handed to the window; the future holds the answer.
std::future<gui::ProtocolResponse> send(Window& window, gui::GuiState& state, const std::string& path) {
    auto promise = std::make_shared<std::promise<gui::ProtocolResponse>>();
    auto answer = promise->get_future();
    window.post([&state, path, promise] {
        gui::dispatch_protocol_request(request(path), state, [promise](gui::ProtocolResponse r) {
            promise->set_value(std::move(r));
        });
    });
    return answer;
}

struct Measured {
    double ms = 0;
    double peak_growth_mib = 0;
    double state_worst_ms = 0;
    std::size_t state_polls = 0;
    gui::ProtocolResponse answer;
};

// Sends `path` and polls /api/state every 20 ms through the window until the
// answer comes.
Measured measure(Window& window, gui::GuiState& state, const std::string& path) {
    settle();
    const double base = rss_mib();
    reset_peak();
    Measured m;
    const auto t0 = Clock::now();
    auto answer = send(window, state, path);
    while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const auto p0 = Clock::now();
        send(window, state, "/api/state").wait();
        m.state_worst_ms = std::max(m.state_worst_ms, ms_since(p0));
        ++m.state_polls;
    }
    m.ms = ms_since(t0);
    m.peak_growth_mib = peak_mib() - base;
    m.answer = answer.get();
    return m;
}

fs::RecoveredEntry entry_at(std::size_t i, std::size_t runs) {
    static const char* kExts[] = {"jpg", "png", "pdf", "docx", "txt", "mp4", "zip", "xml"};
    fs::RecoveredEntry e;
    e.id = i + 1;
    e.ext = kExts[i % 8];
    e.name = "IMG_" + std::to_string(100000 + i) + "_arquivo." + e.ext;
    e.folder = "/Users/usuario/Documentos/Fotos " + std::to_string(i / 1000) + "/Album " + std::to_string(i / 100 % 10);
    e.size = 4096 + i % 100000;
    e.offset = 1048576 + i * 8192;
    for (std::size_t r = 0; r < runs; ++r) e.runs.push_back({e.offset + r * 65536, 4096});
    e.source_layer = i % 3 == 0 ? "NTFS" : "FAT32";
    e.status = i % 50 == 0 ? "overwritten" : (i % 2 ? "deleted" : "active");
    e.modified = "2024-05-01 12:00:00";
    return e;
}

// Writes the saved scan entry by entry, in the file form the history keeps,
// so that the bench itself never holds the whole scan.
std::uintmax_t write_saved_scan_file(const stdfs::path& file, std::size_t n, std::size_t runs, bool spaced) {
    engine::SavedScanMeta meta;
    meta.id = "scan_1700000000000";
    meta.created_at = 1700000000;
    meta.device_path = "/dev/sdz";
    meta.exts_label = "todas";
    meta.total_bytes = 2'000'000'000'000;
    meta.scanned_bytes = meta.total_bytes;
    meta.fs_count = n;
    meta.elapsed_secs = 3600;
    std::ofstream out(file, std::ios::binary);
    out << (spaced ? "{ \"meta\": " : "{\"meta\":") << engine::serialize_saved_scan_meta(meta)
        << (spaced ? ", \"entries\": [" : ",\"entries\":[");
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out << ',';
        out << fs::entry_to_json_text(entry_at(i, runs));
    }
    out << "]}";
    out.close();
    return stdfs::file_size(file);
}

void print_measure(const char* name, const Measured& m) {
    std::printf("%s_ms: %.0f\n%s_peak_growth_mib: %.1f\n%s_state_worst_ms: %.1f\n%s_state_polls: %zu\n", name, m.ms,
                name, m.peak_growth_mib, name, m.state_worst_ms, name, m.state_polls);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t entries_n = 1'000'000;
    std::size_t runs = 1;
    bool spaced = false;
    stdfs::path parent = stdfs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries")) entries_n = std::stoull(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::stoull(argv[i + 1]);
        if (!std::strcmp(argv[i], "--spaced")) spaced = std::strcmp(argv[i + 1], "0") != 0;
        if (!std::strcmp(argv[i], "--dir")) parent = argv[i + 1];
    }
    std::string tmpl = (parent / "quarno-history-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const stdfs::path dir = tmpl;
    ::setenv("APPDATA", dir.c_str(), 1);
    const stdfs::path history = dir / "Quarno" / "history";
    stdfs::create_directories(history);

    const auto w0 = Clock::now();
    const std::uintmax_t bytes = write_saved_scan_file(history / "scan_1700000000000.json", entries_n, runs, spaced);
    std::printf("entries: %zu\nruns_per_entry: %zu\nspaced: %d\nfile_bytes: %ju\nwrite_ms: %.0f\n", entries_n, runs,
                spaced ? 1 : 0, bytes, ms_since(w0));

    auto state = gui::make_gui_state(nullptr, nullptr);
    int status = 0;
    {
        Window window;
        settle();
        std::printf("rss_start_mib: %.1f\n", rss_mib());
        const Measured first = measure(window, *state, "/api/history");
        print_measure("history_first", first);
        const Measured again = measure(window, *state, "/api/history");
        print_measure("history_again", again);
        if (first.answer.body.find("scan_1700000000000") == std::string::npos) {
            std::printf("error: the saved scan is not listed: %.200s\n", first.answer.body.c_str());
            status = 1;
        }

        settle();
        const double before_load = rss_mib();
        const Measured load = measure(window, *state, "/api/history/load?id=scan_1700000000000");
        print_measure("load", load);
        settle();
        const double held = rss_mib() - before_load;
        std::printf("load_held_mib: %.1f\nload_peak_over_held: %.2f\n", held,
                    held > 0 ? load.peak_growth_mib / held : 0.0);
        if (load.answer.status != 200) {
            std::printf("error: load answered %u: %.200s\n", load.answer.status, load.answer.body.c_str());
            status = 1;
        }
        const std::string files = send(window, *state, "/api/files?limit=1").get().body;
        std::printf("loaded_files_answer: %.120s\n", files.c_str());
    }
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    return status;
}
