// The saved-scan endpoints: listing and loading run on the background worker,
// so the window's other requests are answered meanwhile.
#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <latch>

#include "engine/history/saved_scans.hpp"
#include "api_scan_fixture.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;

engine::ScanFields saved_job(std::string id, std::size_t entries) {
    engine::ScanFields job;
    job.id = std::move(id);
    job.device_path = "/nao/existe.img";
    job.exts_label = "todas";
    for (std::size_t i = 0; i < entries; ++i) {
        fs::RecoveredEntry e;
        e.id = i + 1;
        e.name = "foto_" + std::to_string(i) + ".jpg";
        e.folder = "/DCIM/" + std::to_string(i / 1000);
        e.ext = "jpg";
        e.size = 1000;
        e.offset = i * 4096;
        e.source_layer = "FAT32";
        e.status = "deleted";
        job.entries.push_back(std::move(e));
    }
    job.fs_count = entries;
    return job;
}

// A request handed over as the web view hands it; the future holds the answer.
std::future<ProtocolResponse> send(GuiState& state, const std::string& path) {
    auto promise = std::make_shared<std::promise<ProtocolResponse>>();
    auto answer = promise->get_future();
    dispatch_protocol_request(ProtocolRequest{"GET", "quarno://localhost" + path, ""}, state,
                              [promise](ProtocolResponse r) { promise->set_value(std::move(r)); });
    return answer;
}

TEST(HistoryEndpoints, ListAndLoadLeaveTheWindowAnswering) {
    TempAppData appdata;
    ASSERT_TRUE(engine::history_save(saved_job("scan_100", 50'000)));
    auto state = fake_state();

    // The worker is held busy: the list and the load wait behind it, and the
    // window's thread is free all the same.
    std::latch release(1);
    run_off_main([&] { release.wait(); });
    auto list = send(*state, "/api/history");
    auto load = send(*state, "/api/history/load?id=scan_100");
    EXPECT_EQ(list.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    const ProtocolResponse during = call(*state, "/api/state");
    EXPECT_EQ(during.status, 200);
    EXPECT_THAT(during.body, ::testing::HasSubstr(R"("status":"idle")"));
    release.count_down();

    const ProtocolResponse listed = list.get();
    EXPECT_EQ(listed.content_type(), kTypeJson);
    EXPECT_THAT(listed.body, ::testing::StartsWith(R"([{"id":"scan_100","created_at":)"));
    EXPECT_EQ(load.get().body, R"({"ok":true})");
    const ProtocolResponse after = call(*state, "/api/state");
    EXPECT_THAT(after.body, ::testing::HasSubstr(R"("fs_count":50000)"));
    EXPECT_THAT(after.body, ::testing::HasSubstr(R"("phase":"Carregado do Histórico")"));
}

// The user starts a scan while a saved one is still being read: whether that
// scan still runs, is over or failed at once, it is what the user now looks
// at, and the older saved scan does not replace it.
TEST(HistoryEndpoints, ALoadNeverReplacesAScanStartedWhileItWasRead) {
    TempAppData appdata;
    ASSERT_TRUE(engine::history_save(saved_job("scan_7", 10)));
    const auto image_of = [&](const char* name, std::uintmax_t size) {
        const stdfs::path p = appdata.root() / name;
        std::ofstream(p).close();
        stdfs::resize_file(p, size);
        return p.string();
    };
    const struct {
        const char* what;
        std::string device;
        const char* status;  // of the started scan when the read ends
    } cases[] = {
        {"still running", image_of("big.img", 8ull << 30), "running"},  // sparse: the raw pass outlasts the case
        {"over", image_of("small.img", 1 << 20), "done"},
        {"failed at once", "/nao/existe.img", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto state = fake_state();
        std::latch release(1);
        run_off_main([&] { release.wait(); });
        auto load = send(*state, "/api/history/load?id=scan_7");
        ASSERT_EQ(call(*state, "/api/scan?device=" + c.device).status, 200);
        const engine::ScanStatePtr started = state->scan;
        const engine::SharedFlag cancel = state->cancel;
        if (std::string_view(c.status) != "running") wait_for_end(*state);
        EXPECT_EQ(engine::snapshot(*started).status, c.status);
        release.count_down();

        const ProtocolResponse answer = load.get();
        EXPECT_EQ(answer.status, 400);
        EXPECT_THAT(answer.body, ::testing::HasSubstr("Um novo scan começou enquanto o histórico carregava"));
        EXPECT_EQ(state->scan, started);
        EXPECT_FALSE(cancel->load());
        // Asked for after the start, it loads (and stops a scan still running).
        EXPECT_EQ(call(*state, "/api/history/load?id=scan_7").body, R"({"ok":true})");
        EXPECT_NE(state->scan, started);
        EXPECT_TRUE(cancel->load());
    }
}

TEST(HistoryEndpoints, MalformedEntriesAreLeftOutOfTheListAndFailTheLoad) {
    TempAppData appdata;
    ASSERT_TRUE(engine::history_save(saved_job("scan_1", 3)));
    ASSERT_TRUE(engine::history_save(saved_job("scan_2", 3)));
    const stdfs::path broken = engine::history_dir() / "scan_2.json";
    std::string text;
    {
        std::ifstream in(broken, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.replace(text.rfind(R"("size":1000)"), 11, R"("size":"1000")");
    std::ofstream(broken, std::ios::binary | std::ios::trunc) << text;

    auto state = fake_state();
    ASSERT_EQ(call(*state, "/api/history/load?id=scan_1").status, 200);
    const engine::ScanStatePtr current = state->scan;
    const engine::SharedFlag cancel = state->cancel;

    EXPECT_THAT(call(*state, "/api/history").body, ::testing::StartsWith(R"([{"id":"scan_1",)"));
    EXPECT_THAT(call(*state, "/api/history").body, ::testing::Not(::testing::HasSubstr("scan_2")));
    const ProtocolResponse failed = call(*state, "/api/history/load?id=scan_2");
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(failed.body, R"({"error":"invalid type: string \"1000\", expected u64"})");
    // The current job and its flags stay as they were.
    EXPECT_EQ(state->scan, current);
    EXPECT_EQ(state->cancel, cancel);
    EXPECT_FALSE(cancel->load());
}

}  // namespace
}  // namespace quarno::gui
