#pragma once
// Real mail servers on loopback for the mail tests: an SMTPS server with
// implicit TLS on 127.0.0.1:465 and an HTTPS e-mail relay, both trusting a
// throwaway CA that curl gets through CURL_CA_BUNDLE. Every test has its own
// application-data folder whose mail_service.json points at them.
#include <dirent.h>
#include <unistd.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../account/account_fixture.hpp"
#include "account/settings_files.hpp"

namespace quarno::account {

inline constexpr const char* kSmtpUser = "sender@example.test";
inline constexpr const char* kSmtpPassword = "app pass\"word\\7c2e";
inline constexpr const char* kRelayKey = "0123456789abcdef0123456789abcdef";

struct ReceivedMail {
    std::string login, mail_from;
    std::vector<std::string> rcpt_tos;
    std::string data;  // exact message bytes
    std::string header(const std::string& name) const {
        const auto at = data.find("\r\n" + name + ": ");
        if (at == std::string::npos && data.rfind(name + ": ", 0) != 0) return "";
        const auto start = at == std::string::npos ? name.size() + 2 : at + name.size() + 4;
        return data.substr(start, data.find("\r\n", start) - start);
    }
    std::string body() const { return data.substr(data.find("\r\n\r\n") + 4); }
};

class MailTest : public AppDataTest {
protected:
    static void SetUpTestSuite() {
        servers_dir_ = new quarno::testing::TempDir();
        const auto certs = (servers_dir_->path() / "certs").string();
        try {
            smtps_ = new quarno::testing::LoopbackServer(
                "smtps_stub.py", {certs, smtp_log().string(), kSmtpUser, kSmtpPassword});
            relay_ = new quarno::testing::LoopbackServer("https_stub.py", {certs, relay_log().string(), kRelayKey});
        } catch (const std::exception& e) {
            start_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete smtps_;
        delete relay_;
        delete servers_dir_;
    }
    static std::filesystem::path smtp_log() { return servers_dir_->path() / "smtp.log"; }
    static std::filesystem::path relay_log() { return servers_dir_->path() / "relay.log"; }
    static std::string relay_url() { return "https://127.0.0.1:" + std::to_string(relay_->port()); }

    void SetUp() override {
        // A failure here, not in SetUpTestSuite: that one would only mark the tests skipped.
        ASSERT_TRUE(smtps_ && relay_) << "mail servers did not start: " << start_error_;
        std::filesystem::remove(smtp_log());
        std::filesystem::remove(relay_log());
        use_mail_service(relay_url(), kRelayKey);
    }
    void use_mail_service(const std::string& relay, const std::string& key) {
        put("mail_service.json", nlohmann::json{{"smtp_host", smtps_->host()}, {"relay_url", relay}, {"relay_key", key}}.dump());
    }
    void use_smtps(bool enabled = true) { ASSERT_TRUE(save_smtp_config({kSmtpUser, kSmtpPassword, enabled})); }
    void use_relay() { ASSERT_TRUE(save_smtp_config({kSmtpUser, "  ", true})); }

    static std::vector<ReceivedMail> smtp_received() {
        std::vector<ReceivedMail> out;
        std::ifstream in(smtp_log());
        for (std::string line; std::getline(in, line);) {
            const auto j = nlohmann::json::parse(line);
            const std::string b64 = j["data"];
            std::string raw(b64.size(), '\0');
            std::size_t len = 0;
            sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), b64.data(), b64.size(), nullptr,
                              &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
            raw.resize(len);
            out.push_back({j["login"].is_null() ? "" : j["login"].get<std::string>(), j["mail_from"],
                           j["rcpt_tos"].get<std::vector<std::string>>(), raw});
        }
        return out;
    }
    static std::vector<nlohmann::json> relay_received() {
        std::vector<nlohmann::json> out;
        std::ifstream in(relay_log());
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // Mails sent from other threads: waits until `count` arrived (bounded
    // only as a safety net: curl and the server are slow on a busy machine).
    static std::vector<ReceivedMail> wait_for_smtp(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (smtp_received().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return smtp_received();
    }

    quarno::testing::ScopedEnv ca_{"CURL_CA_BUNDLE", (servers_dir_->path() / "certs" / "ca.pem").string()};
    static inline quarno::testing::TempDir* servers_dir_ = nullptr;
    static inline std::string start_error_;
    static inline quarno::testing::LoopbackServer* smtps_ = nullptr;
    static inline quarno::testing::LoopbackServer* relay_ = nullptr;
};

// The parent of a process, from /proc/<pid>/stat ("pid (comm) state ppid …";
// the name may hold blanks and parentheses, so the last ')' ends it).
inline long parent_of(const std::string& pid) {
    const auto stat = quarno::testing::read_text("/proc/" + pid + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return -1;
    return std::strtol(stat.c_str() + close + 4, nullptr, 10);
}

// Watches the arguments of this test's own child processes (which any local
// user can read) while `work` runs; true when `needle` showed up in one. Other
// programs running beside the test (parallel tests, random names) are not
// looked at.
template <class F>
bool leaks_to_command_line(const std::string& needle, F&& work, int* curl_seen) {
    std::atomic<bool> done{false}, leaked{false};
    std::atomic<int> seen{0};
    std::thread watcher([&] {
        while (!done) {
            if (DIR* d = ::opendir("/proc")) {
                while (dirent* e = ::readdir(d)) {
                    if (parent_of(e->d_name) != ::getpid()) continue;
                    const auto cmd = quarno::testing::read_text(std::string("/proc/") + e->d_name + "/cmdline");
                    if (cmd.find("_stub.py") != std::string::npos) continue;  // the test servers know the secrets
                    if (cmd.rfind("curl", 0) == 0) ++seen;
                    if (cmd.find(needle) != std::string::npos) leaked = true;
                }
                ::closedir(d);
            }
        }
    });
    work();
    done = true;
    watcher.join();
    *curl_seen = seen;
    return leaked;
}

}  // namespace quarno::account
