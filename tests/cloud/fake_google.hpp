#pragma once
// The loopback stand-in for Google (tests/tools/fake_google.py) as a test
// sees it: started in a temporary folder that is also the application-data
// folder, with google.json pointing every Google host at it and curl trusting
// its certificate; stopped when the test ends.
#include <sodium.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "outside/curl.hpp"
#include "support/loopback.hpp"

namespace quarno::testing {

class FakeGoogle {
public:
    FakeGoogle()
        : server_("fake_google.py", {"--dir", (dir_.path() / "server").string()}),
          appdata_("APPDATA", (dir_.path() / "appdata").string()),
          ca_("CURL_CA_BUNDLE", (dir_.path() / "server" / "ca.pem").string()) {
        const auto quarno = dir_.path() / "appdata" / "Quarno";
        std::filesystem::create_directories(quarno);
        write_text(quarno / "google.json", settings_json().dump());
    }

    // What google.json holds; tests add their own keys through rewrite().
    // The limits are ample, so that a busy machine never ends a request or a
    // sign-in that was on its way; a test that wants one to run out sets its
    // own, for that case alone.
    nlohmann::json settings_json() const {
        const auto host = "127.0.0.1:" + std::to_string(server_.port());
        return {{"auth_host", host},     {"token_host", host},        {"userinfo_host", host},
                {"drive_host", host},    {"upload_host", host},       {"connect_timeout_secs", 60},
                {"low_speed_secs", 60},  {"login_timeout_secs", 120}, {"placeholder_email", "sem-email@teste.invalid"}};
    }
    void rewrite_settings(const nlohmann::json& j) const {
        write_text(dir_.path() / "appdata" / "Quarno" / "google.json", j.dump());
    }
    // Retries that wait 20 ms, 40 ms … and honour a Retry-After of up to 2 s,
    // so that a table of faults runs in seconds.
    void quick_retries() const {
        auto j = settings_json();
        j["retry_wait_ms"] = 20;
        j["retry_max_wait_secs"] = 2;
        rewrite_settings(j);
    }

    int port() const { return server_.port(); }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port()); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path appdata() const { return dir_.path() / "appdata" / "Quarno"; }

    nlohmann::json state() const { return call("/_test/state", "{}"); }
    void faults(const nlohmann::json& list) const { call("/_test/faults", list.dump()); }
    void config(const nlohmann::json& cfg) const { call("/_test/config", cfg.dump()); }
    // Forgets files, log, faults, counters and revoked tokens.
    void reset() const { call("/_test/reset", "{}"); }

    // A file already on Drive, with its bytes (for config's "files").
    static nlohmann::json stored_file(const std::string& id, const std::string& name, const std::string& parent,
                                      const std::string& bytes) {
        std::string b64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        b64.resize(b64.find('\0'));
        return {{"id", id}, {"name", name}, {"parents", {parent}}, {"content_b64", b64}};
    }

    // What the folder `parent` holds: each item that is not a folder, by
    // name, with its stored bytes (a name held twice appears twice).
    std::multimap<std::string, std::string> folder_contents(const std::string& parent) const {
        std::multimap<std::string, std::string> out;
        const auto s = state();
        for (const auto& f : s["files"]) {
            if (f["mimeType"] == "application/vnd.google-apps.folder") continue;
            bool inside = false;
            for (const auto& p : f["parents"]) inside = inside || p == parent;
            if (inside) out.emplace(f["name"].get<std::string>(), f["path"].is_null() ? "" : blob(f["id"]));
        }
        return out;
    }

    // The stored bytes of an uploaded file.
    std::string blob(const std::string& id) const { return read_text(dir_.path() / "server" / "blobs" / id); }

    // The stored files whose name is `name`.
    std::vector<nlohmann::json> files_named(const std::string& name) const {
        std::vector<nlohmann::json> out;
        const auto s = state();
        for (const auto& f : s["files"])
            if (f["name"] == name) out.push_back(f);
        return out;
    }

    // Requests whose path starts with `prefix`.
    std::vector<nlohmann::json> requests(const std::string& prefix) const {
        std::vector<nlohmann::json> out;
        const auto s = state();
        for (const auto& r : s["log"])
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }

private:
    nlohmann::json call(const std::string& path, const std::string& body) const {
        auto ran = outside::run_curl({{"-X", "POST", "--data-binary", "@-", base() + path}, {}, body});
        if (!ran) throw std::runtime_error("fake google: " + ran.error().message());
        return nlohmann::json::parse(ran->out);
    }

    TempDir dir_;
    LoopbackServer server_;
    ScopedEnv appdata_;
    ScopedEnv ca_;
};

}  // namespace quarno::testing
