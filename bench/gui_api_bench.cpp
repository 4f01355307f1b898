// Answer times of the local API's most polled endpoints, called as the web
// view calls them, with a 10 MiB application log: /api/notifications (the
// bell, every few seconds) and /api/state (the progress, every second).
// Target: under 1 ms each.
//
//   ./bench/gui_api_bench [--log-mib=10]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/api/gui_state.hpp"
#include "gui/api/router.hpp"
#include "applog/app_log.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace quarno::gui;
namespace applog = quarno::applog;

// Read once, when the first benchmark builds the setup, so main has to set it before running them.
int g_log_mib = 10;

// A private application-data folder holding a log of the given size.
struct Setup {
    stdfs::path root;
    GuiStatePtr state;

    // APPDATA is set before the log's path is asked for, so the log lands in the private folder.
    // The stream closes when the constructor returns, before the first request.
    Setup() {
        std::string tmpl = (stdfs::temp_directory_path() / "quarno-gui-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        ::setenv("APPDATA", root.c_str(), 1);
        stdfs::create_directories(applog::app_log_path().parent_path());
        std::ofstream log(applog::app_log_path(), std::ios::binary);
        const std::uint64_t target = static_cast<std::uint64_t>(g_log_mib) << 20;
        std::uint64_t written = 0;
        // Stops at the first line that reaches the target, so the file exceeds it by less than one
        // line; 10 MiB is 10,485,760 bytes.
        for (std::uint64_t i = 0; written < target; ++i) {
            const std::string line = applog::app_log_line(
                "Recuperado: DCIM/100CANON/IMG_" + std::to_string(i) + ".JPG -> /media/backup/recuperados",
                std::chrono::system_clock::now());
            log << line;
            written += line.size();
        }
        state = make_gui_state(nullptr, nullptr);
        // Gives /api/state a job to describe instead of an empty state.
        state->scan = quarno::engine::new_scan_state("/dev/sdb", "todas");
    }
    ~Setup() {
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
};

// Built on first use and shared by both benchmarks, so the log is written once; the folder goes
// when the static is destroyed at normal exit.
Setup& setup() {
    static Setup s;
    return s;
}

// Setup and request are made before the loop, which keeps the log's writing out of the timing.
void answer(benchmark::State& bench, const char* path) {
    Setup& s = setup();
    const ProtocolRequest request{"GET", std::string("quarno://localhost") + path, ""};
    std::size_t bytes = 0;
    for (auto _ : bench) {
        ProtocolResponse r = handle_protocol_request(request, *s.state);
        bytes = r.body.size();
        benchmark::DoNotOptimize(r);
    }
    bench.counters["answer_bytes"] = static_cast<double>(bytes);
    bench.counters["log_mib"] = g_log_mib;
}

void BM_Notifications(benchmark::State& bench) { answer(bench, "/api/notifications"); }
void BM_State(benchmark::State& bench) { answer(bench, "/api/state"); }

BENCHMARK(BM_Notifications)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_State)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The value starts after the ten characters of the flag; text that is no number gives 0 and an
    // empty log.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("--log-mib=")) g_log_mib = std::atoi(argv[i] + 10);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
