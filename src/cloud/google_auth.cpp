/*
 * Signs in to Google through the browser and keeps the access token usable afterwards.
 * google_oauth_login waits on a loopback port for the authorization code, exchanges it for tokens
 * and saves the session; oauth_login_thread then publishes the result in the shared AuthState.
 * Later callers get a token from google_access_token, or from renew_google_token when a server
 * refused the one they had. Both renew under the state's exclusive lock, so threads that need a
 * new token at the same moment do not each ask for one.
 */
#include "cloud/google_auth.hpp"

#include <chrono>
#include <mutex>

#include "account/settings_files.hpp"
#include "cloud/google_settings.hpp"
#include "cloud/oauth_callback.hpp"
#include "core/text.hpp"
#include "applog/app_log.hpp"
#include "outside/browser.hpp"
#include "outside/curl.hpp"
#include "outside/percent.hpp"
#include "platform/loopback.hpp"

namespace quarno::cloud {
namespace {

constexpr auto kConnectionReadTimeout = std::chrono::seconds(5);
// The scopes are separated by spaces, as OAuth requires. The two userinfo ones allow the later
// request for the e-mail, name and picture.
constexpr const char* kScopes =
    "https://www.googleapis.com/auth/drive https://www.googleapis.com/auth/userinfo.email "
    "https://www.googleapis.com/auth/userinfo.profile";

std::string answer_text() {
    const std::string page = kOAuthAnswerPage;
    // The length counts bytes; the page writes its accented letters as HTML entities.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// A missing key, a null or a value of another type all give nullopt, where reading it as a string
// directly would throw.
std::optional<std::string> string_member(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

struct TokenAnswer {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t lifetime = 0;
};

// The refresh token may be absent, as is usual in the answer to a renewal; only a missing access
// token makes the answer unusable.
std::optional<TokenAnswer> read_token_answer(const nlohmann::json& answer) {
    auto token = string_member(answer, "access_token");
    // An empty token would be sent as "Bearer " and fail every request later.
    if (!token || token->empty()) return std::nullopt;
    return TokenAnswer{std::move(*token), string_member(answer, "refresh_token"), token_lifetime(answer)};
}

// The form holds the client secret and a code or refresh token, so it goes among the secrets and
// not in `args`. Its values must already be percent-encoded.
Result<nlohmann::json> post_token_form(const GoogleSettings& settings, const std::string& form) {
    auto args = settings.curl_limits();
    args.insert(args.end(), {"-X", "POST", settings.token_url()});
    return outside::run_curl_json(args, {{"data", form}});
}

// The second of expiry itself counts as expired, and an expires_at of 0 is never valid, which
// renew_google_token uses to force a renewal.
bool is_valid(const AuthSession& s, std::uint64_t now) { return now < s.expires_at && !s.access_token.empty(); }

}  // namespace

const char* const kOAuthAnswerPage =
    "<html><body style='background:#0c0e14;color:#f1f5f9;font-family:-apple-system,sans-serif;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0'><div style='text-align:center;padding:32px;"
    "border:1px solid #ff6b00;border-radius:16px;background:#151924'><h2 style='color:#ff6b00;margin:0 0 8px'>"
    "Quarno Pro</h2><p>Login Google conclu&iacute;do com sucesso!<br/>Voc&ecirc; j&aacute; pode voltar ao "
    "aplicativo.</p></div></body></html>";

// Wall-clock time, because expires_at is saved and compared again in a later run, where a steady
// clock would mean nothing.
std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

Result<AuthSession> google_oauth_login(bool full_sign_in) {
    const auto client = account::load_oauth_client();
    if (!account::oauth_client_configured(client)) return fail(account::oauth_client_missing_text());
    const auto settings = google_settings();

    // Opened before the address is built, since the port chosen here is part of the redirect. The
    // token request must repeat the same redirect.
    auto listener = platform::LoopbackListener::open();
    if (!listener) return std::unexpected(std::move(listener.error()).context("Falha ao abrir porta loopback OAuth"));
    const auto redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
    // Only the challenge goes to the browser. The verifier stays here until the token request,
    // where it proves that both came from the same program.
    const auto pkce = make_pkce();
    const auto state = random_state();
    // access_type=offline asks for a refresh token, and prompt=consent makes Google give one even
    // to a user who agreed before.
    const auto url = settings.authorization_url() + "?client_id=" + outside::percent_encode(client.client_id) +
                     "&redirect_uri=" + outside::percent_encode(redirect) + "&response_type=code&scope=" +
                     outside::percent_encode(kScopes) + "&access_type=offline&prompt=consent&state=" + state +
                     "&code_challenge=" + pkce.challenge + "&code_challenge_method=S256";
    outside::open_url_in_browser(url);

    // A steady clock, so a change of the system time neither shortens nor extends the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings.login_timeout_secs);
    auto code = wait_for_redirect(*listener, state, answer_text(), deadline, kConnectionReadTimeout);
    if (!code) return std::unexpected(std::move(code.error()));
    // An error means that the waiting failed; an empty value means that it ended without a code.
    if (!*code) return fail("Login cancelado ou código OAuth não recebido.");

    auto answer = post_token_form(
        settings, "code=" + outside::percent_encode(**code) + "&client_id=" + outside::percent_encode(client.client_id) +
                      "&client_secret=" + outside::percent_encode(client.client_secret) + "&redirect_uri=" +
                      outside::percent_encode(redirect) + "&grant_type=authorization_code&code_verifier=" + pkce.verifier);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto tokens = read_token_answer(*answer);
    if (!tokens) return fail("Google não retornou access_token (verifique Client ID/Secret)");

    auto args = settings.curl_limits();
    args.push_back(settings.userinfo_url());
    auto info = outside::run_curl_json(args, {{"header", "Authorization: Bearer " + tokens->access_token}});
    if (!info) return std::unexpected(std::move(info.error()));

    AuthSession session;
    session.provider = "google";
    session.access_token = tokens->access_token;
    session.refresh_token = tokens->refresh_token;
    session.expires_at = unix_now() + tokens->lifetime;
    // Neither e-mail nor name is required: the e-mail falls back to the placeholder, and the name
    // to whichever e-mail was chosen.
    session.email = string_member(*info, "email").value_or(settings.placeholder_email);
    session.name = string_member(*info, "name").value_or(session.email);
    session.picture = string_member(*info, "picture");

    // A full sign-in saves the session both as the login and as the Drive session; a Drive-only
    // one leaves the saved login untouched.
    if (full_sign_in) {
        if (auto saved = account::save_auth_session(session); !saved) return std::unexpected(std::move(saved.error()));
    }
    if (auto saved = account::save_drive_session(session); !saved) return std::unexpected(std::move(saved.error()));
    return session;
}

// Both ways out clear logging_in and set or reset `error` under the lock, so a reader of the state
// never sees a finished login as still running.
void oauth_login_thread(const AuthStatePtr& auth, bool drive_only) {
    Result<AuthSession> result = fail("Falha inesperada no login Google");
    // An exception leaving a thread's function would end the whole program, so it becomes an
    // ordinary login error.
    try {
        result = google_oauth_login(!drive_only);
    } catch (const std::exception& e) {
        result = fail(std::string("Falha inesperada no login Google: ") + e.what());
    }
    if (!result) {
        applog::app_log("OAuth login erro: " + result.error().message());
        // Locked only now: the login may wait long for the user, and holding the mutex meanwhile
        // would block everyone asking for a token.
        std::unique_lock lock(auth->mutex);
        auth->logging_in = false;
        auth->error = result.error().message();
        return;
    }
    applog::app_log("OAuth login concluído: " + result->email + " (drive_only=" + (drive_only ? "true" : "false") + ")");
    std::unique_lock lock(auth->mutex);
    if (drive_only) {
        auth->drive_session = *result;
    } else {
        auth->session = *result;
        auth->drive_session = *result;
    }
    auth->logging_in = false;
    auth->error.reset();
}

// Changes `session` in place and does not lock, so a caller passing a shared session must hold its
// lock exclusively. A token that is still valid returns at once without a request, and the stored
// refresh token is kept after a renewal.
Result<std::string> refresh_google_token(AuthSession& session) {
    if (is_valid(session, unix_now())) return session.access_token;
    if (!session.refresh_token) return fail("Sessão Google expirada. Faça login novamente.");
    const auto client = account::load_oauth_client();
    auto answer = post_token_form(google_settings(), "client_id=" + outside::percent_encode(client.client_id) +
                                                         "&client_secret=" + outside::percent_encode(client.client_secret) +
                                                         "&refresh_token=" + outside::percent_encode(*session.refresh_token) +
                                                         "&grant_type=refresh_token");
    if (!answer) return std::unexpected(std::move(answer.error()));
    const auto tokens = read_token_answer(*answer);
    if (!tokens) return fail("Falha ao renovar token Google");
    session.access_token = tokens->access_token;
    session.expires_at = unix_now() + tokens->lifetime;
    return session.access_token;
}

namespace {

Result<std::string> fresh_session(AuthSession& session, Status (*save)(const AuthSession&)) {
    // Read before the refresh, which changes the expiry; it tells whether there is anything new to
    // save.
    const bool was_valid = is_valid(session, unix_now());
    auto token = refresh_google_token(session);
    // A failed save is ignored because the new token still works in memory; a later run would only
    // have to renew again.
    if (token && !was_valid) static_cast<void>(save(session));
    return token;
}

}  // namespace

Result<std::string> fresh_login_session(AuthSession& session) { return fresh_session(session, account::save_auth_session); }

Result<std::string> fresh_drive_session(AuthSession& session) { return fresh_session(session, account::save_drive_session); }

// A valid token needs only the shared lock, so workers do not hold each other up. A Drive session
// takes precedence even when expired: the login session is used only when there is none.
Result<std::string> google_access_token(AuthState& auth) {
    {
        std::shared_lock lock(auth.mutex);
        const auto now = unix_now();
        if (auth.drive_session) {
            if (is_valid(*auth.drive_session, now)) return auth.drive_session->access_token;
        } else if (auth.session && auth.session->provider == "google" && is_valid(*auth.session, now)) {
            return auth.session->access_token;
        }
    }
    // A shared lock cannot be upgraded, so the state is read afresh. If another thread renewed in
    // between, the refresh finds a valid token and returns it without a request.
    std::unique_lock lock(auth.mutex);
    if (auth.drive_session) return fresh_drive_session(*auth.drive_session);
    if (auth.session && auth.session->provider == "google") return fresh_login_session(*auth.session);
    return fail("Conecte o Google Drive para enviar em tempo real.");
}

// `refused` is the token the server rejected; comparing it with the current one shows whether
// another worker has already replaced it.
Result<std::string> renew_google_token(AuthState& auth, const std::string& refused) {
    std::unique_lock lock(auth.mutex);
    const bool drive = auth.drive_session.has_value();
    if (!drive && !(auth.session && auth.session->provider == "google"))
        return fail("Conecte o Google Drive para enviar em tempo real.");
    AuthSession& session = drive ? *auth.drive_session : *auth.session;
    // Workers refused at once renew once: the later ones find the new token.
    if (session.access_token != refused && is_valid(session, unix_now())) return session.access_token;
    // Refused before its announced expiry: renewed now all the same.
    const auto expires_at = session.expires_at;
    // Without this, refresh_google_token would see an unexpired session and hand back the very
    // token that was refused.
    session.expires_at = 0;
    auto token = refresh_google_token(session);
    if (!token) {
        // Puts the announced expiry back, so a failed renewal leaves the session as it was.
        session.expires_at = expires_at;
        return token;
    }
    static_cast<void>(drive ? account::save_drive_session(session) : account::save_auth_session(session));
    return token;
}

}  // namespace quarno::cloud
