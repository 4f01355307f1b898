#pragma once
// The records kept in the settings and session files. Fields are in their
// declaration order, which is also the key order in the files. In memory the
// secrets are always in the clear; only the files hold them protected.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quarno::account {

// Local sessions never go stale.
inline constexpr std::uint64_t kNeverExpires = std::numeric_limits<std::uint64_t>::max();

struct AuthSession {
    std::string provider = "google";            // "local" or "google"
    std::string access_token;                   // protected on disk; empty for local sessions
    std::optional<std::string> refresh_token;   // protected on disk
    std::uint64_t expires_at = 0;               // Unix seconds
    std::string email;
    std::string name;
    std::optional<std::string> picture;
    bool operator==(const AuthSession&) const = default;
};

struct LocalUser {
    std::string name;
    std::string email;          // trimmed and ASCII-lower-cased: the account's key
    std::string salt;
    std::string password_hash;  // 64 lowercase hex digits
    bool operator==(const LocalUser&) const = default;
};

struct ResetCodeEntry {
    std::string email;
    std::string code;  // six decimal digits; protected on disk
    std::uint64_t expires_at = 0;
    bool operator==(const ResetCodeEntry&) const = default;
};

struct SmtpConfig {
    std::string from_email;    // the built-in sender when missing or blank
    std::string app_password;  // protected on disk; blank selects the e-mail relay
    bool enabled = true;
    bool operator==(const SmtpConfig&) const = default;
};

struct OAuthClientConfig {
    std::string client_id;
    std::string client_secret;  // protected on disk
    bool operator==(const OAuthClientConfig&) const = default;
};

}  // namespace quarno::account
