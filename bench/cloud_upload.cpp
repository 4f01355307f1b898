// Drive upload figures against the loopback stand-in (bench/cloud_upload.sh
// starts it and points the program's Google hosts at it):
//   cloud_upload --image IMG --files N --size S   N files of S bytes, direct mode on 6 workers
//   cloud_upload --image IMG --big BYTES          one resumable upload of BYTES
// Prints the wall time and the peak resident memory of the program and of
// its largest child (curl).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cloud/drive_upload.hpp"
#include "cloud/upload_jobs.hpp"

using namespace quarno;

namespace {

long max_rss_kib(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}

fs::RecoveredEntry entry(std::uint64_t id, std::uint64_t offset, std::uint64_t size) {
    fs::RecoveredEntry e;
    e.id = id;
    e.name = "f" + std::to_string(id) + ".bin";
    e.ext = "bin";
    e.offset = offset;
    e.size = size;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image;
    std::uint64_t files = 0, size = 0, big = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--image") image = argv[i + 1];
        if (k == "--files") files = std::stoull(argv[i + 1]);
        if (k == "--size") size = std::stoull(argv[i + 1]);
        if (k == "--big") big = std::stoull(argv[i + 1]);
    }
    auto source = source::open_source(image);
    if (!source) {
        std::fprintf(stderr, "%s\n", source.error().message().c_str());
        return 1;
    }
    const char* token = std::getenv("BENCH_TOKEN");
    cloud::DriveUploadCache cache;
    // The folders are found or made before the clock starts, as the baseline
    // uploads into a folder that exists.
    if (!cloud::resolve_drive_target(token, std::string("root"), std::nullopt, cache)) return 1;
    cloud::list_drive_folder_files(token, "root", cache);

    std::vector<fs::RecoveredEntry> entries;
    if (big) entries.push_back(entry(1, 0, big));
    for (std::uint64_t i = 0; i < files; ++i) entries.push_back(entry(i + 1, i * size, size));
    std::atomic<std::uint64_t> errors{0};
    const auto t0 = std::chrono::steady_clock::now();
    cloud::run_on_pool(entries.size(), cloud::kDirectWorkers, [&](std::size_t i) {
        auto r = cloud::upload_drive_file(*source, entries[i], token, std::string("root"), false, cache);
        if (!r) {
            if (errors++ == 0) std::fprintf(stderr, "%s\n", r.error().message().c_str());
        }
    });
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("files=%zu errors=%llu seconds=%.3f program_rss_mib=%.1f curl_rss_mib=%.1f\n", entries.size(),
                static_cast<unsigned long long>(errors.load()), secs, max_rss_kib(RUSAGE_SELF) / 1024.0,
                max_rss_kib(RUSAGE_CHILDREN) / 1024.0);
    return errors ? 1 : 0;
}
