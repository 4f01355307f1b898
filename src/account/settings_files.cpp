/*
 * Turns account records into JSON texts in the config directory and back. A save goes through
 * save_text, which makes the folder, has a to_json overload seal the secrets, and replaces the
 * file only once the full text exists. A load runs the other way: read the whole file,
 * parse_strict, then a *_from function that checks the fields and opens the secrets. Internal
 * errors end as an empty optional on the load side, and the public loads turn that into a default
 * or pass it on. Adding a field means changing its struct, its to_json and its *_from together.
 */
#include "account/settings_files.hpp"

#include <cstdlib>
#include <ctime>
#include <functional>

#include "account/mail_service.hpp"
#include "account/protect.hpp"
#include "account/settings_json.hpp"
#include "core/text.hpp"
#include "engine/history/config_dir.hpp"
#include "platform/private_file.hpp"

namespace quarno::account {
namespace {

namespace fsys = std::filesystem;

// ---- records <-> JSON -------------------------------------------------------

OrderedJson optional_value(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// Seals both tokens before any JSON is built, so a failure of either returns an error and no
// half-protected object. An absent refresh token or picture is written as null instead of being
// left out, and optional_text reads that null back as absent.
Result<OrderedJson> to_json(const AuthSession& s, const fsys::path& dir) {
    auto access = protect_value(dir, s.access_token);
    if (!access) return std::unexpected(access.error());
    std::optional<std::string> refresh;
    if (s.refresh_token) {
        auto sealed = protect_value(dir, *s.refresh_token);
        if (!sealed) return std::unexpected(sealed.error());
        refresh = *sealed;
    }
    // The ordered object keeps keys in the order they are assigned, so this sequence is the order
    // in the file. It has to match the struct's declaration order and the field list in auth_from.
    OrderedJson j = OrderedJson::object();
    j["provider"] = s.provider;
    j["access_token"] = *access;
    j["refresh_token"] = optional_value(refresh);
    j["expires_at"] = s.expires_at;
    j["email"] = s.email;
    j["name"] = s.name;
    j["picture"] = optional_value(s.picture);
    return j;
}

// Nothing here is sealed, as the password is held only as a salt and hash. The unused folder
// parameter gives this overload the same call shape as the others, which save_list relies on.
Result<OrderedJson> to_json(const LocalUser& u, const fsys::path&) {
    OrderedJson j = OrderedJson::object();
    j["name"] = u.name;
    j["email"] = u.email;
    j["salt"] = u.salt;
    j["password_hash"] = u.password_hash;
    return j;
}

// A pending code lets whoever reads it take the account over, so it is kept
// sealed like the other secrets.
Result<OrderedJson> to_json(const ResetCodeEntry& c, const fsys::path& dir) {
    auto code = protect_value(dir, c.code);
    if (!code) return std::unexpected(code.error());
    OrderedJson j = OrderedJson::object();
    j["email"] = c.email;
    j["code"] = *code;
    j["expires_at"] = c.expires_at;
    return j;
}

Result<OrderedJson> to_json(const SmtpConfig& c, const fsys::path& dir) {
    auto pass = protect_value(dir, c.app_password);
    if (!pass) return std::unexpected(pass.error());
    OrderedJson j = OrderedJson::object();
    j["from_email"] = c.from_email;
    j["app_password"] = *pass;
    j["enabled"] = c.enabled;
    return j;
}

Result<OrderedJson> to_json(const OAuthClientConfig& c, const fsys::path& dir) {
    auto secret = protect_value(dir, c.client_secret);
    if (!secret) return std::unexpected(secret.error());
    OrderedJson j = OrderedJson::object();
    j["client_id"] = c.client_id;
    j["client_secret"] = *secret;
    return j;
}

// Unwraps a chain of Results into a record; the first error wins.
#define TRY_FIELD(var, expr)                                   \
    auto var = (expr);                                         \
    if (!var) return std::unexpected(std::move(var.error()))

// Only provider has a default, while refresh_token and picture may be missing or null. Any other
// missing field, or a wrong type, fails the whole session. Expiry is not compared with the clock
// here, so a stale session still loads.
Result<AuthSession> auth_from(const nlohmann::json& v, const fsys::path& dir) {
    TRY_FIELD(r, RecordReader::open(v, "struct AuthSession",
                                    {"provider", "access_token", "refresh_token", "expires_at", "email", "name", "picture"}));
    TRY_FIELD(provider, r->text_or("provider", "google"));
    TRY_FIELD(access, r->text("access_token"));
    TRY_FIELD(refresh, r->optional_text("refresh_token"));
    TRY_FIELD(expires, r->u64("expires_at"));
    TRY_FIELD(email, r->text("email"));
    TRY_FIELD(name, r->text("name"));
    TRY_FIELD(picture, r->optional_text("picture"));
    // The initializers are positional and must follow the member order of AuthSession. The refresh
    // token starts out absent and is unsealed below only if the file held one.
    AuthSession s{*provider, unprotect_value(dir, *access), std::nullopt, *expires, *email, *name, *picture};
    if (*refresh) s.refresh_token = unprotect_value(dir, **refresh);
    return s;
}

Result<LocalUser> user_from(const nlohmann::json& v, const fsys::path&) {
    TRY_FIELD(r, RecordReader::open(v, "struct LocalUser", {"name", "email", "salt", "password_hash"}));
    TRY_FIELD(name, r->text("name"));
    TRY_FIELD(email, r->text("email"));
    TRY_FIELD(salt, r->text("salt"));
    TRY_FIELD(hash, r->text("password_hash"));
    return LocalUser{*name, *email, *salt, *hash};
}

Result<ResetCodeEntry> code_from(const nlohmann::json& v, const fsys::path& dir) {
    TRY_FIELD(r, RecordReader::open(v, "struct ResetCodeEntry", {"email", "code", "expires_at"}));
    TRY_FIELD(email, r->text("email"));
    TRY_FIELD(code, r->text("code"));
    TRY_FIELD(expires, r->u64("expires_at"));
    return ResetCodeEntry{*email, unprotect_value(dir, *code), *expires};
}

// Every key may be missing, so {} gives blank texts with enabled true. A key that is present with
// the wrong type, null included, still fails the record.
Result<SmtpConfig> smtp_from(const nlohmann::json& v, const fsys::path& dir) {
    TRY_FIELD(r, RecordReader::open(v, "struct SmtpConfig", {"from_email", "app_password", "enabled"}));
    TRY_FIELD(from, r->text_or("from_email", ""));
    TRY_FIELD(pass, r->text_or("app_password", ""));
    TRY_FIELD(enabled, r->boolean_or("enabled", true));
    return SmtpConfig{*from, unprotect_value(dir, *pass), *enabled};
}

Result<OAuthClientConfig> client_from(const nlohmann::json& v, const fsys::path& dir) {
    TRY_FIELD(r, RecordReader::open(v, "struct OAuthClientConfig", {"client_id", "client_secret"}));
    TRY_FIELD(id, r->text("client_id"));
    TRY_FIELD(secret, r->text("client_secret"));
    return OAuthClientConfig{*id, unprotect_value(dir, *secret)};
}

#undef TRY_FIELD

// ---- files ------------------------------------------------------------------

template <class T, class Parse>
std::optional<T> load_record(const char* file, Parse parse) {
    // The folder is looked up once, so the file and the key that opens its secrets come from the
    // same place.
    const fsys::path dir = engine::config_dir();
    auto text = platform::read_file_whole(dir / file);
    if (!text) return std::nullopt;
    auto value = parse_strict(*text);
    if (!value) return std::nullopt;
    auto record = parse(*value, dir);
    if (!record) return std::nullopt;
    return *record;
}

// All or nothing: one element that does not parse discards the whole list instead of being
// skipped. save_users depends on this to notice a file whose entries it could not carry over. An
// empty array is a valid, empty list and not a failure.
template <class T, class Parse>
std::optional<std::vector<T>> load_list(const fsys::path& dir, const char* file, Parse parse) {
    auto text = platform::read_file_whole(dir / file);
    if (!text) return std::nullopt;
    auto value = parse_strict(*text);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<T> out;
    for (const auto& element : *value) {
        auto record = parse(element, dir);
        if (!record) return std::nullopt;
        out.push_back(std::move(*record));
    }
    return out;
}

// The folder must exist before build runs, because sealing a secret may create the key file in it.
// Building and printing both finish before the write, so an error in either leaves the previous
// file as it was.
Status save_text(const char* file, const std::function<Result<OrderedJson>(const fsys::path&)>& build) {
    const fsys::path dir = engine::config_dir();
    if (auto made = platform::ensure_private_dir(dir); !made) return made;
    auto value = build(dir);
    if (!value) return std::unexpected(value.error());
    auto text = pretty_json(*value);
    if (!text) return std::unexpected(text.error());
    return platform::write_file_whole(dir / file, *text);
}

template <class T>
Status save_list(const char* file, const std::vector<T>& items) {
    // The first item that fails to convert aborts the save, so a shortened list never reaches the
    // file. Starting from an explicit array makes an empty vector print as [] and not as null.
    return save_text(file, [&](const fsys::path& dir) -> Result<OrderedJson> {
        OrderedJson list = OrderedJson::array();
        for (const auto& item : items) {
            auto j = to_json(item, dir);
            if (!j) return std::unexpected(j.error());
            list.push_back(std::move(*j));
        }
        return list;
    });
}

template <class T>
Status save_record(const char* file, const T& record) {
    return save_text(file, [&](const fsys::path& dir) { return to_json(record, dir); });
}

// Converting to valid UTF-8 and comparing shows whether anything had to be replaced; a changed
// text counts as unset. A variable set to nothing comes back as an empty string, so callers test
// for that themselves.
std::optional<std::string> unicode_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    const std::string value(v);
    if (utf8_lossy(value) != value) return std::nullopt;  // not valid UTF-8
    return value;
}

}  // namespace

// Produces the same text save_auth_session writes, but with a folder chosen by the caller. Sealing
// may create the key file there.
Result<std::string> auth_session_json(const AuthSession& session, const fsys::path& dir) {
    auto j = to_json(session, dir);
    if (!j) return std::unexpected(j.error());
    return pretty_json(*j);
}

// The counterpart of auth_session_json: the folder must hold the key that sealed the text, or the
// tokens come back still in their sealed form.
std::optional<AuthSession> parse_auth_session(const std::string& text, const fsys::path& dir) {
    auto value = parse_strict(text);
    if (!value) return std::nullopt;
    auto s = auth_from(*value, dir);
    if (!s) return std::nullopt;
    return *s;
}

std::optional<AuthSession> load_auth_session() { return load_record<AuthSession>(kAuthFile, auth_from); }
Status save_auth_session(const AuthSession& session) { return save_record(kAuthFile, session); }
void clear_auth_session() {
    // The error_code overload keeps a failed removal from throwing, and a file that is already
    // gone is no error to it.
    std::error_code ignored;
    fsys::remove(engine::config_dir() / kAuthFile, ignored);
}

std::optional<AuthSession> load_drive_session() { return load_record<AuthSession>(kDriveAuthFile, auth_from); }
Status save_drive_session(const AuthSession& session) { return save_record(kDriveAuthFile, session); }

std::vector<LocalUser> load_users() {
    return load_list<LocalUser>(engine::config_dir(), kUsersFile, user_from).value_or(std::vector<LocalUser>{});
}

Status save_users(const std::vector<LocalUser>& users) {
    const fsys::path dir = engine::config_dir();
    const fsys::path file = dir / kUsersFile;
    std::error_code ec;
    // Only a file that exists but does not load as a user list is moved aside. A failed rename
    // stops the save, since going on would overwrite the only copy. With the clock at 1700000000
    // the old file becomes users.json.unreadable-1700000000.
    if (fsys::exists(file, ec) && !load_list<LocalUser>(dir, kUsersFile, user_from)) {
        const auto aside = dir / (std::string(kUsersFile) + ".unreadable-" + std::to_string(std::time(nullptr)));
        if (auto moved = platform::rename_file(file, aside); !moved) return moved;
    }
    return save_list(kUsersFile, users);
}

std::vector<ResetCodeEntry> load_reset_codes() {
    return load_list<ResetCodeEntry>(engine::config_dir(), kResetCodesFile, code_from)
        .value_or(std::vector<ResetCodeEntry>{});
}
Status save_reset_codes(const std::vector<ResetCodeEntry>& codes) { return save_list(kResetCodesFile, codes); }

SmtpConfig load_smtp_config() {
    SmtpConfig config = load_record<SmtpConfig>(kSmtpFile, smtp_from).value_or(SmtpConfig{});
    // The trimmed text is used only for the test, so a sender with surrounding spaces is returned
    // as stored. A caller that saves the loaded config writes the substituted sender into the
    // file.
    if (trim(config.from_email).empty()) config.from_email = load_mail_service().default_sender;
    return config;
}
Status save_smtp_config(const SmtpConfig& config) { return save_record(kSmtpFile, config); }

OAuthClientConfig load_oauth_client() {
    const auto id = unicode_env("QUARNO_GOOGLE_CLIENT_ID");
    const auto secret = unicode_env("QUARNO_GOOGLE_CLIENT_SECRET");
    // The pair is taken as a whole: with just one variable usable, both values come from the file,
    // so an id is never combined with a secret from the other source.
    if (id && secret && !id->empty() && !secret->empty()) return OAuthClientConfig{*id, *secret};
    return load_record<OAuthClientConfig>(kOAuthClientFile, client_from).value_or(OAuthClientConfig{});
}
Status save_oauth_client(const OAuthClientConfig& client) { return save_record(kOAuthClientFile, client); }

bool oauth_client_configured(const OAuthClientConfig& client) {
    return !trim(client.client_id).empty() && !trim(client.client_secret).empty();
}

// User-facing text in Portuguese, meant for when oauth_client_configured is false; it does not
// check that itself. The sample JSON must keep the key names client_from reads. The path goes
// through utf8_lossy because file names need not be valid UTF-8.
std::string oauth_client_missing_text() {
    const auto file = engine::config_dir() / kOAuthClientFile;
    return "Login Google não configurado: coloque o Client ID e o Client Secret do Google Cloud em " +
           utf8_lossy(file.string()) +
           " ({\"client_id\": \"...\", \"client_secret\": \"...\"}) ou nas variáveis de ambiente "
           "QUARNO_GOOGLE_CLIENT_ID e QUARNO_GOOGLE_CLIENT_SECRET, e tente de novo.";
}

}  // namespace quarno::account
