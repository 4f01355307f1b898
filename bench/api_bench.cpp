// Figures of the local API under load, printed in one run:
//   /api/files on a job of 1,000,000 entries, without and with a search term
//     (targets: under 50 ms and under 100 ms);
//   /api/state while a real scan runs (target: under 1 ms);
//   the engine's throughput on a sparse image while /api/state and /api/files
//     are polled every 100 ms, against an unpolled scan (target: within 10 %).
//
// Usage: api_bench [--entries N] [--size BYTES] [--runs N]
// A temporary folder serves as APPDATA, so nothing of the user's is touched.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/api/gui_state.hpp"
#include "gui/api/router.hpp"

namespace {

using namespace quarno;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// The steady clock never steps back, so a change of the system time during a run can't distort a
// figure.
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Goes straight to the router in the caller's thread, so a time taken around it covers routing,
// the handler and building the whole answer, with no web view or socket in between.
gui::ProtocolResponse call(gui::GuiState& state, const std::string& path) {
    return gui::handle_protocol_request(gui::ProtocolRequest{"GET", "quarno://localhost" + path, ""}, state);
}

// Everything derives from the index, so each run builds the same list. Entry 12345 lands in
// "/Pasta 1/Sub 5": 12345 / 7000 is 1, and 12345 / 1000 % 7 is 12 % 7, or 5.
std::vector<fs::RecoveredEntry> million_entries(std::size_t n) {
    static const char* kExts[] = {"jpg", "png", "pdf", "docx", "txt", "mp4", "zip", "xml"};
    std::vector<fs::RecoveredEntry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        fs::RecoveredEntry& e = entries[i];
        e.id = i + 1;
        e.ext = kExts[i % 8];
        e.name = "Arquivo_" + std::to_string(i) + "." + e.ext;
        // Readers list a folder's entries together: runs of 1,000 per folder.
        e.folder = "/Pasta " + std::to_string(i / 7000) + "/Sub " + std::to_string(i / 1000 % 7);
        e.size = 1000 + i;
        e.offset = i * 4096;
        e.runs = {{e.offset, e.size}};
        e.source_layer = i % 3 == 0 ? "NTFS" : "FAT32";
        // The test for 50 comes first and takes its entries from the even ones: each hundred holds
        // 50 deleted, 48 active and 2 overwritten.
        e.status = i % 50 == 0 ? "overwritten" : (i % 2 ? "deleted" : "active");
        e.modified = "2024-05-01 12:00:00";
    }
    return entries;
}

struct Timing {
    double median = 0, worst = 0;
};

// Needs at least one run, since the median and the worst are read from the sorted list without a
// check for empty. Nine runs give the fifth fastest as median; an even count gives the upper of
// the two middle ones.
template <class F>
Timing time_runs(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        t.push_back(ms_since(t0));
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

// Seconds a whole scan of the image takes, optionally with a poller calling
// /api/state and /api/files every 100 ms.
double scan_seconds(gui::GuiState& state, const stdfs::path& image, bool polled, std::uint64_t* polls) {
    // The clock starts before the request, so the time to open the image and start the job counts
    // as part of the scan.
    const auto t0 = Clock::now();
    call(state, "/api/scan?device=" + image.string());
    std::atomic<bool> stop{false};
    // The thread is started in both modes, and without polling its loop ends at once, so the join
    // below works either way. Only this thread writes the poll count, and the caller reads it
    // after the join, so it needs no atomic.
    std::thread poller([&] {
        while (polled && !stop.load()) {
            call(state, "/api/state");
            call(state, "/api/files");
            if (polls) ++*polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The end of the scan is noticed by asking for the state about every 5 ms, in both modes
    // alike; the poller's requests come on top of that.
    for (;;) {
        const std::string body = call(state, "/api/state").body;
        if (body.find("\"status\":\"running\"") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Taken before the join, as the poller may still be asleep for up to 100 ms, which would
    // otherwise count as scan time.
    const double secs = ms_since(t0) / 1000.0;
    stop.store(true);
    poller.join();
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t entries_n = 1'000'000;
    std::uint64_t size = 4ull << 30;
    int runs = 3;
    // Options are read as name and value pairs; a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries")) entries_n = std::stoull(argv[i + 1]);
        if (!std::strcmp(argv[i], "--size")) size = std::stoull(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::stoi(argv[i + 1]);
    }
    // mkdtemp writes the final name over the X's, so it needs this writable string. APPDATA must
    // point there before the state is made, or the user's own folder could be read.
    std::string tmpl = (stdfs::temp_directory_path() / "quarno-api-bench-XXXXXX").string();
    const stdfs::path dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
    auto state = gui::make_gui_state(nullptr, nullptr);

    // 1. The file list of a million entries.
    {
        // The finished job is put into the state by hand, so the list is timed without a scan
        // behind it.
        engine::ScanFields job;
        job.id = "scan_bench";
        job.status = "done";
        job.entries = million_entries(entries_n);
        state->scan = engine::share_scan_state(std::move(job));
        const Timing plain = time_runs(9, [&] { call(*state, "/api/files"); });
        // With case ignored this finds the names whose number begins with 12. In a million entries
        // that is 12, 120 to 129 and so on up to 120000 to 129999: 11,111 matches.
        const Timing search = time_runs(9, [&] { call(*state, "/api/files?q=ARQUIVO_12"); });
        // No generated name or folder contains this text, so the search finds nothing to stop at
        // early.
        const Timing none = time_runs(9, [&] { call(*state, "/api/files?q=nada-disso"); });
        // Decodes to "/Pasta 7/Sub 3", which holds entries 52000 to 52999; with a smaller
        // --entries the filter matches nothing.
        const Timing folder = time_runs(9, [&] { call(*state, "/api/files?folder=%2FPasta%207%2FSub%203"); });
        std::printf("/api/files, %zu entries: median %.1f ms (worst %.1f) without search  [target < 50 ms]\n",
                    entries_n, plain.median, plain.worst);
        std::printf("/api/files, %zu entries: median %.1f ms (worst %.1f) search with matches, "
                    "%.1f ms (worst %.1f) search without  [target < 100 ms]\n",
                    entries_n, search.median, search.worst, none.median, none.worst);
        std::printf("/api/files, %zu entries: median %.1f ms with a folder filter\n", entries_n, folder.median);
        state->scan.reset();
    }

    // 2. and 3. A sparse image scanned by the real engine.
    const stdfs::path image = dir / "sparse.img";
    // resize_file needs an existing file. Growing an empty one writes no data, so on a file system
    // with holes the image takes almost no disk space.
    std::ofstream(image).close();
    stdfs::resize_file(image, size);
    {
        call(*state, "/api/scan?device=" + image.string());
        std::vector<double> t;
        for (int i = 0; i < 2000; ++i) {
            const auto t0 = Clock::now();
            call(*state, "/api/state");
            t.push_back(ms_since(t0));
        }
        // Checked after the samples: if the scan ended meanwhile, some of them timed an idle
        // state, and the printed line says so.
        const bool running = call(*state, "/api/state").body.find("\"running\"") != std::string::npos;
        call(*state, "/api/stop");
        std::sort(t.begin(), t.end());
        std::printf("/api/state during a scan%s: median %.3f ms, p99 %.3f ms, worst %.3f ms  [target < 1 ms]\n",
                    running ? "" : " (the scan had ended)", t[t.size() / 2], t[t.size() * 99 / 100], t.back());
        // Stopping may take a moment, and the timed scans below must not start while this one
        // still runs.
        while (call(*state, "/api/state").body.find("\"status\":\"running\"") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<double> plain, polled;
    std::uint64_t polls = 0;
    // Unpolled and polled scans alternate, so a slow drift of the machine weighs on both. At least
    // one round is needed for the medians.
    for (int r = 0; r < runs; ++r) {
        plain.push_back(scan_seconds(*state, image, false, nullptr));
        polled.push_back(scan_seconds(*state, image, true, &polls));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(polled.begin(), polled.end());
    const double gib = static_cast<double>(size) / (1ull << 30);
    const double a = plain[plain.size() / 2];
    const double b = polled[polled.size() / 2];
    // Both modes read the same bytes, so the throughput ratio is the inverse of the times: 2.0 s
    // against 2.1 s gives 0.952. The poll count is the sum over all polled rounds.
    std::printf("engine on a %.1f GiB sparse image: unpolled %.2f s (%.0f MiB/s), polled every 100 ms %.2f s "
                "(%.0f MiB/s, %llu polls): polled/unpolled throughput %.3f  [target >= 0.90]\n",
                gib, a, gib * 1024 / a, b, gib * 1024 / b, static_cast<unsigned long long>(polls), a / b);
    std::error_code ec;
    stdfs::remove_all(dir, ec);
    return 0;
}
