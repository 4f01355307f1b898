/*
 * Keeps local accounts as whole lists that are loaded, changed in memory and saved back, and turns
 * a matching e-mail and password into a stored session. Each public operation normalizes the
 * address first, because the lookups compare it exactly. Registration, password change and reset
 * share one rehash step, which replaces salt and hash together. A reset takes two calls: one
 * stores and mails a code, the other checks it, saves the new password and then discards the code.
 */
#include "account/local_accounts.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "account/mail.hpp"
#include "account/mail_texts.hpp"
#include "account/settings_files.hpp"
#include "core/text.hpp"

namespace quarno::account {
namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so the minimum password
// length is in characters: "ação" is 6 bytes but counts as 4.
std::size_t char_count(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string make_salt(std::uint64_t now) { return "qn_" + std::to_string(now); }

bool is_lower_hex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Salt and hash must change together, since the hash is computed over the salt. The caller still
// has to save the list.
void rehash(LocalUser& user, std::string_view password, std::uint64_t now) {
    user.salt = make_salt(now);
    user.password_hash = hash_password(user.salt, password);
}

// The pointer refers into the caller's vector, so it is valid only until that vector is resized or
// destroyed; null means no such address.
LocalUser* find_mut(std::vector<LocalUser>& users, std::string_view email) {
    const auto it = std::find_if(users.begin(), users.end(), [&](const LocalUser& u) { return u.email == email; });
    return it == users.end() ? nullptr : &*it;
}

}  // namespace

std::string normalize_email(std::string_view email) { return ascii_lower(trim(email)); }

// SHA-256 over salt, ":" and password, as 64 lowercase hex digits. Stored hashes depend on this
// exact byte sequence, so changing it would lock out existing accounts.
std::string hash_password(std::string_view salt, std::string_view password) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(":"), 1);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    crypto_hash_sha256_final(&state, digest);
    // The extra byte holds the terminator that sodium_bin2hex writes; the returned string leaves
    // it out.
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, 2 * sizeof digest);
}

bool password_matches(const LocalUser& user, std::string_view password) {
    // Guarantees 64 stored characters, because the comparison below reads that many from both
    // sides. A malformed or empty stored hash matches no password.
    if (!is_lower_hex64(user.password_hash)) return false;
    const std::string computed = hash_password(user.salt, password);
    return sodium_memcmp(computed.data(), user.password_hash.data(), computed.size()) == 0;
}

AuthSession local_session(const LocalUser& user) {
    return AuthSession{"local", "", std::nullopt, kNeverExpires, user.email, user.name, std::nullopt};
}

// Returns a copy, so callers can pass the temporary result of load_users().
std::optional<LocalUser> find_user_by_email(const std::vector<LocalUser>& users, std::string_view email) {
    const auto it = std::find_if(users.begin(), users.end(), [&](const LocalUser& u) { return u.email == email; });
    if (it == users.end()) return std::nullopt;
    return *it;
}

void drop_user_by_email(std::vector<LocalUser>& users, std::string_view email) {
    std::erase_if(users, [&](const LocalUser& u) { return u.email == email; });
}

void drop_reset_codes_of(std::vector<ResetCodeEntry>& codes, std::string_view email) {
    std::erase_if(codes, [&](const ResetCodeEntry& c) { return c.email == email; });
}

// Drops this address's earlier codes along with everybody's expired ones, so the code added next
// is the only one for the address.
void prune_reset_codes(std::vector<ResetCodeEntry>& codes, std::string_view email, std::uint64_t now) {
    std::erase_if(codes, [&](const ResetCodeEntry& c) { return c.email == email || c.expires_at <= now; });
}

std::string new_reset_code() {
    // The static makes sodium_init run once, on the first call.
    static const bool ready = sodium_init() >= 0;
    static_cast<void>(ready);
    char code[8];
    // The bound is exclusive, giving 0 to 999999; zero padding keeps six digits, so 42 becomes
    // "000042".
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    return code;
}

Result<AuthSession> register_local_account(std::string_view name_raw, std::string_view email_raw,
                                           std::string_view password, std::uint64_t now) {
    const std::string name(trim(name_raw));
    const std::string email = normalize_email(email_raw);
    // A name or address with control characters would end up in mail headers.
    if (name.size() < 2 || has_control_chars(name)) return fail("Informe seu nome completo.");
    if (email.find('@') == std::string::npos || email.size() < 5 || has_control_chars(email))
        return fail("Informe um e-mail válido.");
    if (char_count(password) < 4) return fail("A senha deve ter pelo menos 4 caracteres.");
    auto users = load_users();
    if (find_user_by_email(users, email)) return fail("Este e-mail já está cadastrado. Use a aba Entrar.");
    LocalUser user{name, email, "", ""};
    rehash(user, password, now);
    users.push_back(user);
    // The account is stored before the session. If saving the session fails, the account remains
    // and the user gets in through login_local.
    if (auto saved = save_users(users); !saved) return std::unexpected(saved.error());
    const AuthSession session = local_session(user);
    if (auto saved = save_auth_session(session); !saved) return std::unexpected(saved.error());
    return session;
}

Result<AuthSession> login_local(std::string_view email_raw, std::string_view password) {
    const std::string email = normalize_email(email_raw);
    const auto user = find_user_by_email(load_users(), email);
    if (!user) return fail("E-mail não encontrado. Crie uma conta na aba Criar Conta.");
    if (!password_matches(*user, password)) return fail("Senha incorreta.");
    const AuthSession session = local_session(*user);
    if (auto saved = save_auth_session(session); !saved) return std::unexpected(saved.error());
    return session;
}

Status change_local_password(std::string_view email_raw, std::string_view current, std::string_view fresh,
                             std::uint64_t now) {
    if (char_count(fresh) < 4) return fail("A nova senha deve ter pelo menos 4 caracteres.");
    const std::string email = normalize_email(email_raw);
    auto users = load_users();
    LocalUser* user = find_mut(users, email);
    if (!user) return fail("Conta local não encontrada.");
    if (!password_matches(*user, current)) return fail("Senha atual incorreta.");
    rehash(*user, fresh, now);
    return save_users(users);
}

Status send_reset_code(std::string_view email_raw, std::uint64_t now) {
    const std::string email = normalize_email(email_raw);
    if (email.find('@') == std::string::npos) return fail("Informe um e-mail válido.");
    const auto user = find_user_by_email(load_users(), email);
    if (!user) return fail("Nenhuma conta local encontrada para este e-mail.");
    const std::string code = new_reset_code();
    auto codes = load_reset_codes();
    prune_reset_codes(codes, email, now);
    codes.push_back(ResetCodeEntry{email, code, now + kResetCodeLifetime});
    // Saved before mailing, so a delivered code is already on disk. If the mail fails the code
    // stays stored until a new request replaces it.
    if (auto saved = save_reset_codes(codes); !saved) return saved;
    const MailText mail = reset_code_mail(user->name, code);
    return send_mail(email, mail.subject, mail.body);
}

Status reset_password_with_code(std::string_view email_raw, std::string_view code_raw, std::string_view fresh,
                                std::uint64_t now) {
    if (char_count(fresh) < 4) return fail("A nova senha deve ter pelo menos 4 caracteres.");
    const std::string email = normalize_email(email_raw);
    const std::string_view code = trim(code_raw);
    auto codes = load_reset_codes();
    const bool valid = std::any_of(codes.begin(), codes.end(), [&](const ResetCodeEntry& c) {
        // The lengths are compared first because sodium_memcmp reads the same number of bytes from
        // both buffers.
        return c.email == email && c.code.size() == code.size() &&
               sodium_memcmp(c.code.data(), code.data(), code.size()) == 0 && c.expires_at >= now;
    });
    if (!valid) return fail("Código inválido ou expirado.");
    auto users = load_users();
    LocalUser* user = find_mut(users, email);
    if (!user) return fail("Conta local não encontrada.");
    rehash(*user, fresh, now);
    // The code is dropped only after this succeeds, so a failed save leaves it usable for another
    // try.
    if (auto saved = save_users(users); !saved) return saved;
    const std::string name = user->name;
    drop_reset_codes_of(codes, email);
    static_cast<void>(save_reset_codes(codes));  // the password is already changed
    const MailText mail = password_reset_mail(name);
    // A failed notice is ignored too, as the reset itself has already taken effect.
    static_cast<void>(send_mail(email, mail.subject, mail.body));
    return {};
}

// An unknown address is not an error: nothing is removed, the list is saved as it was and the
// session is still cleared. If saving fails, the session stays.
Status delete_local_account(std::string_view email_raw) {
    const std::string email = normalize_email(email_raw);
    auto users = load_users();
    drop_user_by_email(users, email);
    if (auto saved = save_users(users); !saved) return saved;
    clear_auth_session();
    return {};
}

}  // namespace quarno::account
