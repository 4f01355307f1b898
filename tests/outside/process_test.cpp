#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "outside/browser.hpp"
#include "platform/process.hpp"
#include "support/loopback.hpp"

namespace quarno::platform {
namespace {

using quarno::testing::ScopedEnv;
using quarno::testing::TempDir;

ProcessOutput run_sh(const std::string& script, std::string input = {}, std::vector<std::string> extra = {}) {
    auto r = run_process(ProcessRun{"sh", {"-c", script}, std::move(input), std::move(extra)});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : ProcessOutput{};
}

TEST(RunProcess, DrainsBothOutputsWhileFeedingInputs) {
    // More than a pipe holds on every stream at once: a runner that read the
    // outputs only after writing the input, or stdout before stderr, would hang.
    const std::string input(3 << 20, 'x');
    const auto out = run_sh("head -c 2000000 /dev/zero >&2; wc -c; cat /dev/fd/3; exit 7", input, {"config line"});
    EXPECT_EQ(out.exit_code, 7);
    EXPECT_EQ(out.err.size(), 2000000u);
    EXPECT_EQ(out.out, std::to_string(input.size()) + "\nconfig line");
}

TEST(RunProcess, ChildThatIgnoresItsInputNeitherBlocksNorKillsUs) {
    const auto out = run_sh("exit 3", std::string(8 << 20, 'y'));
    EXPECT_EQ(out.exit_code, 3);
    // The child gets SIGPIPE back at its default: it dies of it, we do not.
    const auto piped = run_sh("sleep 0.2; yes | head -c 1 >/dev/null; kill -0 $$ && echo alive");
    EXPECT_EQ(piped.out, "alive\n");
}

TEST(RunProcess, OnlyTheGivenDescriptorsReachTheChild) {
    const auto out = run_sh("ls /proc/self/fd | sort -n | tr '\\n' ' '", "", {"a"});
    // 0, 1, 2, the extra input 3, and the descriptor ls itself opens.
    EXPECT_EQ(out.out.substr(0, 8), "0 1 2 3 ");
    EXPECT_LE(out.out.size(), 11u) << out.out;
}

TEST(RunProcess, MissingProgramIsAStartFailure) {
    for (const bool end_with_caller : {false, true}) {
        ProcessRun run{"quarno-no-such-program", {}, {}, {}};
        run.end_with_caller = end_with_caller;
        auto r = run_process(run);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message().find("os error 2"), std::string::npos) << r.error().message();
    }
}

TEST(StreamingProcess, AChildThatEndsWithItsCallerIsKilledWhenThatThreadEnds) {
    // Started as the program would be, from PATH, with inputs and outputs.
    ProcessRun run{"sh", {"-c", "cat /dev/fd/3; echo ready >&2; exec sleep 60"}, {}, {"extra"}};
    run.end_with_caller = true;
    std::unique_ptr<StreamingProcess> child;
    std::thread([&] { child = StreamingProcess::start(run).value(); }).join();
    const auto out = child->finish();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, 128 + SIGKILL);

    // The same child left to itself runs on when its starting thread ends.
    ProcessRun plain{"sh", {"-c", "cat /dev/fd/3; echo ready >&2"}, {}, {"extra"}};
    std::thread([&] { child = StreamingProcess::start(plain).value(); }).join();
    const auto done = child->finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->exit_code, 0);
    EXPECT_EQ(done->out, "extra");
    EXPECT_EQ(done->err, "ready\n");
}

TEST(OpenUrlInBrowser, TheOpenerGetsTheWholeUrlAsOneArgument) {
    TempDir dir;
    const auto opener = dir.path() / "xdg-open";
    const auto record = dir.path() / "opened";
    quarno::testing::write_text(opener, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " + record.string() + ".tmp && mv " +
                                            record.string() + ".tmp " + record.string() + "\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    const std::string url = "https://accounts.example.test/auth?a=1&b=two words&c=%26;|<>`$(id)";
    outside::open_url_in_browser(url);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(quarno::testing::read_text(record), "1|" + url);
}

TEST(OpenUrlInBrowser, MissingOpenerIsIgnored) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path().string());
    outside::open_url_in_browser("https://example.test/");  // returns, nothing thrown or reported
}

}  // namespace
}  // namespace quarno::platform
