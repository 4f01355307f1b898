/*
 * Lays the usable keys of a JSON file over the struct's built-in defaults. load_google_settings
 * starts from a default GoogleSettings and hands most fields to small readers that write only
 * after their key passes the checks, so one bad key costs only itself. Nothing is cached:
 * google_settings parses the file on every call, so an edit shows at the next call, while copies
 * already held stay as they were.
 */
#include "cloud/google_settings.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "engine/history/config_dir.hpp"

namespace quarno::cloud {
namespace {

void read_host(const nlohmann::json& j, const char* key, std::string& out) {
    const auto it = j.find(key);
    if (it != j.end() && it->is_string() && is_plain_host(it->get<std::string>())) out = it->get<std::string>();
}

// Accepts whole numbers from 1 to `most`; 0, -5, 20.0 or a quoted "20" leave `out` alone. `most`
// must itself fit in 32 bits, or the cast would cut the value.
void read_count(const nlohmann::json& j, const char* key, std::uint64_t most, std::uint32_t& out) {
    const auto it = j.find(key);
    if (it != j.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0 && it->get<std::uint64_t>() <= most)
        out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

void read_secs(const nlohmann::json& j, const char* key, std::uint32_t& out) { read_count(j, key, 86400, out); }

}  // namespace

std::vector<std::string> GoogleSettings::curl_limits() const {
    return {"--connect-timeout", std::to_string(connect_timeout_secs), "--speed-limit", "1", "--speed-time",
            std::to_string(low_speed_secs)};
}

bool is_plain_host(std::string_view host) {
    const auto colon = host.find(':');
    const auto name = host.substr(0, colon);
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
            return false;
    if (colon == std::string_view::npos) return true;
    const auto port = parse_u32(host.substr(colon + 1));
    // For "localhost:8080" the port text is "8080"; "localhost:+80" is refused even where its
    // number would parse.
    return port && *port > 0 && *port <= 65535 && host[colon + 1] != '+';
}

GoogleSettings load_google_settings(const std::filesystem::path& path) {
    GoogleSettings s;
    std::ifstream in(path, std::ios::binary);
    if (!in) return s;
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so it
    // ends in the defaults just as a top-level array does.
    const auto j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) return s;
    read_host(j, "auth_host", s.auth_host);
    read_host(j, "token_host", s.token_host);
    read_host(j, "userinfo_host", s.userinfo_host);
    read_host(j, "drive_host", s.drive_host);
    read_host(j, "upload_host", s.upload_host);
    read_secs(j, "connect_timeout_secs", s.connect_timeout_secs);
    read_secs(j, "low_speed_secs", s.low_speed_secs);
    read_secs(j, "login_timeout_secs", s.login_timeout_secs);
    read_count(j, "retry_wait_ms", 60000, s.retry_wait_ms);
    read_secs(j, "retry_max_wait_secs", s.retry_max_wait_secs);
    const auto it = j.find("placeholder_email");
    if (it != j.end() && it->is_string() && !it->get<std::string>().empty())
        s.placeholder_email = it->get<std::string>();
    return s;
}

GoogleSettings google_settings() { return load_google_settings(engine::config_dir() / kGoogleSettingsFile); }

}  // namespace quarno::cloud
