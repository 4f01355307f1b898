// The state and file-list endpoints polled from other threads every few
// milliseconds while the real engine scans a multi-gigabyte image and the
// main thread pauses, resumes and finally stops it. Meant for the
// ThreadSanitizer run: a data race between the handlers and the engine's
// writes shows up there.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api_scan_fixture.hpp"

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
    call(*state, "/api/stop");
    const Json end = wait_for_end(*state, std::chrono::seconds(60));
    done.store(true);
    for (auto& t : pollers) t.join();

    EXPECT_EQ(bad.load(), 0u);
    EXPECT_GT(answers.load(), 40u);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(json_of(call(*state, "/api/files"))["total"], 12);
}

}  // namespace
}  // namespace quarno::gui
