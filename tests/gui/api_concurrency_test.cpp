// The state and file-list endpoints polled from other threads every few
// milliseconds while the real engine scans a multi-gigabyte image and the
// main thread pauses, resumes and finally stops it. Meant for the
// ThreadSanitizer run: a data race between the handlers and the engine's
// writes shows up there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "api_scan_fixture.hpp"
#include "fs/fat_test_image.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;

TEST(ApiConcurrency, StateAndFilesPolledFromOtherThreadsDuringAScan) {
    REQUIRE_FAT_IMAGE();
    TempAppData appdata;
    auto state = fake_state();
    // The FAT32 volume at the start gives entries; the rest is a sparse
    // stretch for the raw pass.
    const stdfs::path image = appdata.root() / "disk.img";
    stdfs::copy_file(FatImage::get().image(), image);
    stdfs::resize_file(image, 4ull << 30);

    ASSERT_EQ(call(*state, "/api/scan?ignore_sys=0&device=" + image.string()).status, 200);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> answers{0};
    std::atomic<std::uint64_t> bad{0};
    std::vector<std::thread> pollers;
    for (const char* path : {"/api/state", "/api/files", "/api/files?q=jpg", "/api/state"}) {
        pollers.emplace_back([&, path] {
            while (!done.load()) {
                const ProtocolResponse r = call(*state, path);
                if (r.status != 200 || Json::parse(r.body, nullptr, false).is_discarded()) bad.fetch_add(1);
                answers.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        call(*state, "/api/pause");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        call(*state, "/api/resume");
    }
    // Polled for as long as it takes the pollers to be answered often.
    const auto polled_by = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (answers.load() <= 40 && std::chrono::steady_clock::now() < polled_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    call(*state, "/api/stop");
    const Json end = wait_for_end(*state);
    done.store(true);
    for (auto& t : pollers) t.join();

    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(answers.load(), 40u);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(json_of(call(*state, "/api/files"))["total"], 12);
}

// A FAT32 volume of `folders` folders of 1,000 files, every file on the same
// cluster (the walk lists each directory entry as it is): a job of hundreds
// of thousands of entries from a few MiB of folders.
std::vector<std::uint8_t> crowded_volume(std::uint32_t folders) {
    using fs::testing::short_entry;
    constexpr std::uint32_t kFiles = 1000, kPerFolder = (kFiles * 32 + 511) / 512;
    fs::testing::Fat32Image img;
    img.sectors_per_cluster = 1;
    const std::uint32_t root_extra = 4 + folders * kPerFolder;  // the root's clusters after the first
    img.clusters = root_extra + (folders * 32 + 511) / 512 + 8;
    img.sectors_per_fat = static_cast<std::uint32_t>((4 * (img.clusters + 2) + 511) / 512);
    img.format();
    img.set_fat(3, 0x0FFFFFFF);
    std::vector<std::uint8_t> root;
    for (std::uint32_t f = 0; f < folders; ++f) {
        const std::uint32_t first = 4 + f * kPerFolder;
        std::vector<std::uint32_t> chain(kPerFolder);
        for (std::uint32_t k = 0; k < kPerFolder; ++k) chain[k] = first + k;
        img.chain(chain);
        std::vector<std::uint8_t> entries;
        for (std::uint32_t i = 0; i < kFiles; ++i) {
            const auto e = short_entry(fmt::format("F{:07}JPG", i), 0x20, 3, 100);
            entries.insert(entries.end(), e.begin(), e.end());
        }
        for (std::uint32_t k = 0; k < kPerFolder; ++k) {
            const auto from = entries.begin() + k * 512;
            img.write_entries(first + k, 0, {from, from + std::min<std::ptrdiff_t>(512, entries.end() - from)});
        }
        const auto d = short_entry(fmt::format("D{:07}   ", f), 0x10, first, 0);
        root.insert(root.end(), d.begin(), d.end());
    }
    std::vector<std::uint32_t> root_chain{2};
    for (std::size_t at = 512; at < root.size(); at += 512) root_chain.push_back(root_extra + (at / 512 - 1));
    img.chain(root_chain);
    for (std::size_t k = 0; k < root_chain.size(); ++k) {
        const auto from = root.begin() + static_cast<std::ptrdiff_t>(k * 512);
        img.write_entries(root_chain[k], 0, {from, from + std::min<std::ptrdiff_t>(512, root.end() - from)});
    }
    return img.bytes;
}

TEST(ApiConcurrency, StopShowsAtOnceAndStateAnswersWhileALargeJobRunsAndIsSaved) {
    TempAppData appdata;
    auto state = fake_state();
    constexpr std::uint32_t kFolders = 200;
    const stdfs::path image = appdata.root() / "crowded.img";
    {
        const auto bytes = crowded_volume(kFolders);
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    stdfs::resize_file(image, 8ull << 30);  // a long raw pass after the folders
    ASSERT_EQ(call(*state, "/api/scan?ignore_sys=0&device=" + image.string()).status, 200);
    const auto listed_by = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    Json s;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s = json_of(call(*state, "/api/state"));
    } while (s["phase"] != "Escaneando disco..." && std::chrono::steady_clock::now() < listed_by);
    ASSERT_EQ(s["fs_count"], kFolders * 1000);

    // Timed answers of the state while the raw pass runs, the stop lands and
    // the job of 200,000 entries is saved.
    std::atomic<bool> done{false};
    std::vector<double> waits_ms;
    std::thread poller([&] {
        while (!done.load()) {
            const auto asked = std::chrono::steady_clock::now();
            call(*state, "/api/state");
            waits_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped_at = std::chrono::steady_clock::now();
    call(*state, "/api/stop");
    // The stop shows while the saved scan is still being written: the state
    // seen as cancelled and the job's saving mark, read together.
    const auto job = state->scan;
    const auto shown = [&] {
        std::shared_lock lock(job->mutex);
        return std::pair{job->status == "cancelled", job->saving};
    };
    auto seen = shown();
    while (!seen.first && std::chrono::steady_clock::now() - stopped_at < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = shown();
    }
    EXPECT_TRUE(seen.first);
    EXPECT_TRUE(seen.second) << "stop shown only after the saved scan was written";
    EXPECT_EQ(json_of(call(*state, "/api/state"))["status"], "cancelled");
    const auto saved_by = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (job_saving(*state) && std::chrono::steady_clock::now() < saved_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done.store(true);
    poller.join();

    EXPECT_EQ(json_of(call(*state, "/api/state"))["status"], "cancelled");
    std::sort(waits_ms.begin(), waits_ms.end());
    ASSERT_FALSE(waits_ms.empty());
    const double p99 = waits_ms[waits_ms.size() * 99 / 100];
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(p99, 50.0) << "state waited behind the engine (" << waits_ms.size() << " polls, longest "
                         << waits_ms.back() << " ms)";
#endif
}

}  // namespace
}  // namespace quarno::gui
