#pragma once
// Where the Google endpoints live and how long the program waits for them.
// The values come from "google.json" in the application-data folder; every
// key is optional and falls back to Google's own address or a sane bound, so
// the file exists only where someone (a test, a proxy set-up) moves a host.
//
//   auth_host, token_host, userinfo_host, drive_host, upload_host
//       host names, optionally with ":port" (no scheme, no path)
//   connect_timeout_secs   curl's connect timeout
//   low_speed_secs         a transfer slower than 1 byte/s for this long is dropped
//   login_timeout_secs     how long a sign-in waits for the browser's redirect
//   retry_wait_ms          the wait before the second attempt of a Drive
//                          request that may succeed later; it doubles after
//                          each further attempt
//   retry_max_wait_secs    the longest pause a Retry-After header is honoured for
//   placeholder_email      the e-mail of a Google account whose userinfo has none
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarno::cloud {

struct GoogleSettings {
    std::string auth_host = "accounts.google.com";
    std::string token_host = "oauth2.googleapis.com";
    std::string userinfo_host = "www.googleapis.com";
    std::string drive_host = "www.googleapis.com";
    std::string upload_host = "www.googleapis.com";
    std::uint32_t connect_timeout_secs = 20;
    std::uint32_t low_speed_secs = 120;
    std::uint32_t login_timeout_secs = 300;
    std::uint32_t retry_wait_ms = 1000;
    std::uint32_t retry_max_wait_secs = 60;
    std::string placeholder_email = "usuario@google.invalid";

    std::string authorization_url() const { return "https://" + auth_host + "/o/oauth2/v2/auth"; }
    std::string token_url() const { return "https://" + token_host + "/token"; }
    std::string userinfo_url() const { return "https://" + userinfo_host + "/oauth2/v2/userinfo"; }
    std::string files_url() const { return "https://" + drive_host + "/drive/v3/files"; }
    std::string upload_url() const { return "https://" + upload_host + "/upload/drive/v3/files"; }

    // The curl options every request carries: the bounds above, so that a
    // dead network ends a request instead of holding its caller.
    std::vector<std::string> curl_limits() const;
};

inline constexpr const char* kGoogleSettingsFile = "google.json";

// A host as the settings may give it: letters, digits, "." and "-", with an
// optional ":port". Anything else would let the file smuggle a path or
// credentials into every URL.
bool is_plain_host(std::string_view host);

// Reads `path`; a missing or unreadable file, or a key of the wrong type or
// an unusable host, leaves that value at its default.
GoogleSettings load_google_settings(const std::filesystem::path& path);

// The settings of this process (the file in the application-data folder).
GoogleSettings google_settings();

}  // namespace quarno::cloud
