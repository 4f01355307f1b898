#pragma once
// The six settings and session files of the application-data folder. Each
// load reads its file anew (nothing is cached); a missing, unreadable or
// damaged file reads as its default and the failure is dropped. Each save
// makes the folder (0700), writes the pretty JSON form with secrets
// protected, and replaces the file whole (0600); its failure is returned with
// the system's message. See platform/private_file.hpp for the write rules.
//
// An unreadable users.json is kept, renamed "users.json.unreadable-<secs>",
// before a save replaces it, so a damaged list is never silently erased.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/records.hpp"
#include "core/error.hpp"

namespace quarno::account {

inline constexpr const char* kUsersFile = "users.json";
inline constexpr const char* kResetCodesFile = "reset_codes.json";
inline constexpr const char* kSmtpFile = "smtp.json";
inline constexpr const char* kAuthFile = "auth.json";
inline constexpr const char* kDriveAuthFile = "drive_auth.json";
inline constexpr const char* kOAuthClientFile = "oauth_client.json";

std::optional<AuthSession> load_auth_session();
Status save_auth_session(const AuthSession& session);
void clear_auth_session();  // deletes auth.json; every failure ignored

std::optional<AuthSession> load_drive_session();
Status save_drive_session(const AuthSession& session);

std::vector<LocalUser> load_users();
Status save_users(const std::vector<LocalUser>& users);

std::vector<ResetCodeEntry> load_reset_codes();
Status save_reset_codes(const std::vector<ResetCodeEntry>& codes);

// File values with defaults for missing keys; a blank sender becomes the
// built-in sender address (mail_service.hpp). Never fails.
SmtpConfig load_smtp_config();
Status save_smtp_config(const SmtpConfig& config);  // values stored untrimmed

// QUARNO_GOOGLE_CLIENT_ID and QUARNO_GOOGLE_CLIENT_SECRET when both are set,
// valid UTF-8 and non-empty; otherwise oauth_client.json; otherwise both
// empty. Never fails.
OAuthClientConfig load_oauth_client();

// Whether the Google client is set (both values non-blank), and, when it is
// not, what the user is told: the two places it can go, oauth_client.json in
// the data folder (named with its path; the secret may be written in the
// clear there) or the two environment variables.
bool oauth_client_configured(const OAuthClientConfig& client);
std::string oauth_client_missing_text();
Status save_oauth_client(const OAuthClientConfig& client);

// The JSON texts of the files, for callers and tests that need the exact form.
Result<std::string> auth_session_json(const AuthSession& session, const std::filesystem::path& dir);
std::optional<AuthSession> parse_auth_session(const std::string& text, const std::filesystem::path& dir);

}  // namespace quarno::account
