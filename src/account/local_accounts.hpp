#pragma once
// Local accounts: register, sign in, change a password, reset it with a
// six-digit code sent by e-mail, delete. Accounts live in users.json, codes
// in reset_codes.json, the sign-in session in auth.json (settings_files.hpp).
// Each operation returns its result or an error whose message is shown to the
// user as it is. They run on the request handler's thread, one at a time.
//
// E-mails are trimmed (Unicode white space) and ASCII-lower-cased before any
// check, names trimmed, passwords used exactly as given. Passwords are stored
// as SHA-256 of "salt:password" in lowercase hex, compared in constant time.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/records.hpp"
#include "core/error.hpp"

namespace quarno::account {

inline constexpr std::uint64_t kResetCodeLifetime = 900;  // seconds

inline std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

std::string normalize_email(std::string_view email);
std::string hash_password(std::string_view salt, std::string_view password);
// Constant-time comparison; a stored hash that is not 64 lowercase hex
// digits never matches.
bool password_matches(const LocalUser& user, std::string_view password);
AuthSession local_session(const LocalUser& user);

Result<AuthSession> register_local_account(std::string_view name, std::string_view email, std::string_view password,
                                           std::uint64_t now = unix_now());
Result<AuthSession> login_local(std::string_view email, std::string_view password);
Status change_local_password(std::string_view email, std::string_view current, std::string_view fresh,
                             std::uint64_t now = unix_now());
Status send_reset_code(std::string_view email, std::uint64_t now = unix_now());
Status reset_password_with_code(std::string_view email, std::string_view code, std::string_view fresh,
                                std::uint64_t now = unix_now());
Status delete_local_account(std::string_view email);

// List edits.
std::optional<LocalUser> find_user_by_email(const std::vector<LocalUser>& users, std::string_view email);
void drop_user_by_email(std::vector<LocalUser>& users, std::string_view email);
void drop_reset_codes_of(std::vector<ResetCodeEntry>& codes, std::string_view email);
void prune_reset_codes(std::vector<ResetCodeEntry>& codes, std::string_view email, std::uint64_t now);

// Six decimal digits, uniform over 000000..999999, from the secure source.
std::string new_reset_code();

}  // namespace quarno::account
