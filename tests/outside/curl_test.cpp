// run_curl_json and the curl call against a real loopback HTTPS server.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "outside/curl.hpp"
#include "support/loopback.hpp"

namespace quarno::outside {
namespace {

using quarno::testing::LoopbackServer;
using quarno::testing::ScopedEnv;
using quarno::testing::TempDir;

// The directory and the server are static, so the whole suite shares one of each. What belongs to
// a single test is the request log, which SetUp removes, and ca_, which lives as long as the
// fixture object.
class CurlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        try {
            server_ = new LoopbackServer("https_stub.py", {(dir_->path() / "certs").string(), log_path().string(), "k"});
        } catch (const std::exception& e) {
            // Keeps the reason for SetUp to print; server_ stays null, which is how SetUp knows
            // the start failed.
            start_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        // The server goes before the directory, because its certificates and its log are in there.
        // After a failed start this deletes a null pointer, which does nothing.
        delete server_;
        delete dir_;
    }
    static std::filesystem::path log_path() { return dir_->path() / "requests.log"; }
    static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(server_->port()) + path; }
    // Parses the log as one JSON value per line. With no log yet, the first getline fails and the
    // result is empty.
    static std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so url() is not reached with a
        // null server_.
        ASSERT_TRUE(server_) << "server did not start: " << start_error_;  // a failure, not a skipped suite
        std::filesystem::remove(log_path());
    }

    // Initialised when the fixture object is built, after SetUpTestSuite and before SetUp, so dir_
    // must be set by then even if the server did not start.
    ScopedEnv ca_{"CURL_CA_BUNDLE", (dir_->path() / "certs" / "ca.pem").string()};
    static inline TempDir* dir_ = nullptr;
    static inline LoopbackServer* server_ = nullptr;
    static inline std::string start_error_;
};

TEST_F(CurlTest, JsonAnswerIsParsedWhateverTheStatus) {
    auto ok = run_curl_json({"-X", "POST", "-d", "a=1", url("/json")});
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ((*ok)["method"], "POST");
    EXPECT_EQ((*ok)["body"], "a=1");
    auto not_found = run_curl_json({url("/status/404")});
    ASSERT_TRUE(not_found);
    EXPECT_EQ((*not_found)["id"], "abc");
}

TEST_F(CurlTest, NonJsonOutputIsAnInvalidAnswerHoldingTheOutput) {
    auto html = run_curl_json({url("/html")});
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().message(), "Resposta inválida da API Google: <html><body>Erro interno</body></html>");
    EXPECT_EQ(html.error().causes().size(), 1u);
    // Nothing listens there: curl prints nothing on standard output.
    auto down = run_curl_json({"https://127.0.0.1:1/"});
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message(), "Resposta inválida da API Google: ");
}

TEST_F(CurlTest, CurlMissingFromTheSearchPathFailsToStart) {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    auto r = run_curl_json({url("/json")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Falha ao executar curl");
    ASSERT_EQ(r.error().causes().size(), 1u);
}

TEST_F(CurlTest, SecretOptionsReachTheServerButNeverACommandLine) {
    // The quote and the backslash need escaping in a curl config. The tail 4f1c has neither, so
    // the watcher finds it in an escaped copy too.
    const std::string secret = "s3cr\"et\\value-4f1c";
    std::atomic<bool> done{false};
    std::atomic<int> curl_seen{0};
    std::atomic<bool> leaked{false};
    std::thread watcher([&] {
        // Read every process's arguments while curl runs, as any local user can.
        while (!done) {
            if (DIR* d = ::opendir("/proc")) {
                while (dirent* e = ::readdir(d)) {
                    const std::string cmdline = quarno::testing::read_text(std::string("/proc/") + e->d_name + "/cmdline");
                    if (cmdline.rfind("curl", 0) == 0) ++curl_seen;
                    if (cmdline.find("4f1c") != std::string::npos) leaked = true;
                }
                ::closedir(d);
            }
        }
    });
    auto r = run_curl_json({"-X", "POST", url("/slow")}, {{"header", "X-Quarno-Key: " + secret}, {"data", "code=" + secret}});
    // Stop and join before the first ASSERT: an early return with the thread still joinable would
    // end the whole test program.
    done = true;
    watcher.join();
    ASSERT_TRUE(r) << r.error().message();
    // Without this the leak check could pass merely because the watcher never caught curl running.
    EXPECT_GT(curl_seen.load(), 0);
    EXPECT_FALSE(leaked.load());
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["headers"]["X-Quarno-Key"], secret);
    EXPECT_EQ(reqs[0]["body"], "code=" + secret);
}

TEST_F(CurlTest, UsersOwnCurlConfigurationIsNotRead) {
    // A .curlrc that sends everything through a dead proxy and skips the
    // certificate check: with it read, the call would fail.
    TempDir home;
    quarno::testing::write_text(home.path() / ".curlrc", "proxy = \"http://127.0.0.1:9\"\ninsecure\n");
    // curl looks for its configuration through both variables, so both point at the planted file.
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv ch("CURL_HOME", home.path().string());
    auto r = run_curl_json({url("/json")});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["ok"], true);
}

}  // namespace
}  // namespace quarno::outside
