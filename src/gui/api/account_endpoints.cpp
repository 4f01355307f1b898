// Sign-in state, local accounts and e-mail settings. Failed requests are not
// logged; logged values are addresses, never passwords or codes.
#include "gui/api/account_endpoints.hpp"

#include "account/local_accounts.hpp"
#include "account/mail.hpp"
#include "account/mail_texts.hpp"
#include "account/notifications.hpp"
#include "account/settings_files.hpp"
#include "core/text.hpp"
#include "gui/api/endpoint_groups.hpp"
#include "applog/app_log.hpp"

namespace quarno::gui {
namespace {

constexpr std::string_view kOnlyLocal = R"({"error":"Troca de senha disponível apenas para contas locais."})";
constexpr std::string_view kNoTestAddress = R"({"error":"Nenhum e-mail de usuario conectado para testar."})";
constexpr std::string_view kBadSender = "Informe um e-mail válido.";

// A missing parameter and an empty one both come out as "". Handlers that must tell them apart
// call query_value directly, as smtp_save does.
std::string arg(const QueryMap& query, std::string_view key) { return std::string(query_value(query, key).value_or("")); }

// Copies the shared pointer under the GUI lock and drops that lock on return. The caller then
// locks the AuthState's own mutex, and its copy keeps the object alive meanwhile.
std::shared_ptr<AuthState> auth_of(const GuiState& state) {
    std::shared_lock lock(state.mutex);
    return state.auth;
}

// Takes the auth mutex exclusively, so the caller must not hold it already. Clearing the error
// along with the new session keeps status from reporting an earlier failure beside a signed-in
// user.
void sign_in(GuiState& state, const AuthSession& session) {
    const auto auth = auth_of(state);
    std::unique_lock lock(auth->mutex);
    auth->session = session;
    auth->error.reset();
}

ProtocolResponse ok() { return json_ok(Json{{"ok", true}}); }

// Only for a result that holds an error; callers test for failure first.
template <class T>
std::string message_of(const Result<T>& r) {
    return r.error().message();
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Holds both locks to the end, GUI first and then auth, because it works on a reference into the
// shared record rather than a copy. Both are shared locks, so other readers are not held up. Code
// that needs both at once must keep this order.
ProtocolResponse status(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    std::shared_lock gui_lock(state.mutex);
    std::shared_lock auth_lock(state.auth->mutex);
    const AuthState& auth = *state.auth;
    const account::OAuthClientConfig client = account::load_oauth_client();
    // Stays null without a session, in step with logged_in being false.
    Json user = nullptr;
    if (auth.session) {
        user = Json{{"email", auth.session->email},
                    {"name", auth.session->name},
                    {"picture", optional_text(auth.session->picture)},
                    {"provider", auth.session->provider}};
    }
    const bool configured = account::oauth_client_configured(client);
    // The drive fields come from drive_session, which is separate from the sign-in session: either
    // can be present without the other. config_help is null exactly when configured is true.
    return json_ok(Json{
        {"client_id", client.client_id},
        {"config_help", configured ? Json(nullptr) : Json(account::oauth_client_missing_text())},
        {"configured", configured},
        {"drive_connected", auth.drive_session.has_value()},
        {"drive_email", auth.drive_session ? Json(auth.drive_session->email) : Json(nullptr)},
        {"error", optional_text(auth.error)},
        {"logged_in", auth.session.has_value()},
        {"logging_in", auth.logging_in},
        {"user", std::move(user)},
    });
}

// Succeeds even when nobody is signed in. Only the session and the error are reset; drive_session
// is left as it is, so status can still report a connected drive afterwards.
ProtocolResponse logout(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    account::clear_auth_session();
    {
        const auto auth = auth_of(state);
        std::unique_lock lock(auth->mutex);
        auth->session.reset();
        auth->error.reset();
    }
    applog::app_log("API /api/auth/logout");
    return ok();
}

// The account is created first, and a failure there returns before any mail or sign-in. No result
// of the notification mail is checked, so the reply does not depend on its delivery.
ProtocolResponse register_account(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    auto session = account::register_local_account(arg(query, "name"), arg(query, "email"), arg(query, "password"));
    if (!session) return json_error(400, message_of(session));
    applog::app_log("Conta local criada: " + session->email);
    auto mail = account::account_created_mail(session->name, session->email);
    account::spawn_notification_mail(session->email, std::move(mail.subject), std::move(mail.body));
    sign_in(state, *session);
    return ok();
}

// A failed login returns before sign_in, so a session that was already present stays in place.
ProtocolResponse local_login(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    auto session = account::login_local(arg(query, "email"), arg(query, "password"));
    if (!session) return json_error(401, message_of(session));
    applog::app_log("Login local OK: " + session->email);
    sign_in(state, *session);
    return ok();
}

// First half of the reset: the reply carries only ok, and the code has to come back with the same
// email through reset_password. The sign-in state is not touched.
ProtocolResponse forgot_password(const ProtocolRequest&, const QueryMap& query, GuiState&) {
    const std::string email = arg(query, "email");
    if (auto sent = account::send_reset_code(email); !sent) return json_error(400, sent.error().message());
    applog::app_log("Código de recuperação enviado para " + email);
    return ok();
}

// Does not sign the user in: after a reset, local_login must still be called with the new
// password.
ProtocolResponse reset_password(const ProtocolRequest&, const QueryMap& query, GuiState&) {
    const std::string email = arg(query, "email");
    if (auto reset = account::reset_password_with_code(email, arg(query, "code"), arg(query, "password")); !reset)
        return json_error(400, reset.error().message());
    applog::app_log("Senha redefinida via código para " + email);
    return ok();
}

// The account is taken from the session, not from the query, so a request can only change the
// password of the user who is signed in.
ProtocolResponse change_password(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    std::string email;
    {
        const auto auth = auth_of(state);
        std::shared_lock lock(auth->mutex);
        // No session and a session from another provider get the same 400 reply. The email is
        // copied out before the lock is released, so the password change runs without holding it.
        if (!auth->session || auth->session->provider != "local")
            return protocol_response(400, kTypeJsonError, std::string(kOnlyLocal));
        email = auth->session->email;
    }
    if (auto changed = account::change_local_password(email, arg(query, "current"), arg(query, "new")); !changed)
        return json_error(400, changed.error().message());
    applog::app_log("Senha alterada para " + email);
    auto mail = account::password_changed_mail(email);
    account::spawn_notification_mail(email, std::move(mail.subject), std::move(mail.body));
    return ok();
}

// The session leaves the record only once the account is really gone: a
// deletion whose save failed answers the error and leaves the user signed in.
ProtocolResponse delete_account(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    const auto auth = auth_of(state);
    std::optional<AuthSession> session;
    {
        // Works on a copy, so the lock is not held while the account is being deleted.
        std::shared_lock lock(auth->mutex);
        session = auth->session;
    }
    if (session) {
        // Only a "local" session has an account here to delete; for any other provider, clearing
        // the auth session is all there is to do. The early return on error skips the reset
        // further down.
        if (session->provider == "local") {
            if (auto deleted = account::delete_local_account(session->email); !deleted)
                return json_error(500, deleted.error().message());
        } else {
            account::clear_auth_session();
        }
    }
    {
        // Runs without a session as well, so a leftover error is cleared in that case too.
        std::unique_lock lock(auth->mutex);
        auth->session.reset();
        auth->error.reset();
    }
    // Uses the copy taken at the start, since the shared session has just been reset.
    if (session) applog::app_log("Conta removida do app: " + session->email);
    return ok();
}

// A password made only of blanks counts as none. Replies carry this flag and not the password
// itself.
bool has_password(const account::SmtpConfig& config) { return !trim(config.app_password).empty(); }

// Which way mail goes with these settings, and, when there is none, what to
// set and where: the settings show it instead of promising mail.
void add_mail_service(Json& out, const account::SmtpConfig& config) {
    const auto route = account::mail_route(config, account::load_mail_service());
    // "none" is also the answer for any route other than the two tested.
    out["mail_service"] = route == account::MailRoute::smtps   ? "smtp"
                          : route == account::MailRoute::relay ? "relay"
                                                               : "none";
    out["mail_service_note"] = route == account::MailRoute::none ? Json(account::no_mail_service_text()) : Json(nullptr);
}

ProtocolResponse smtp_get(const ProtocolRequest&, const QueryMap&, GuiState&) {
    const account::SmtpConfig config = account::load_smtp_config();
    Json out{{"enabled", config.enabled}, {"from_email", config.from_email}, {"has_password", has_password(config)}};
    add_mail_service(out, config);
    return json_ok(out);
}

// Lays the request over the stored settings: a parameter that is absent keeps its stored value. A
// request with only enabled=0 turns mail off and leaves sender and password alone.
ProtocolResponse smtp_save(const ProtocolRequest&, const QueryMap& query, GuiState&) {
    account::SmtpConfig config = account::load_smtp_config();
    if (const auto from = query_value(query, "from")) {
        const std::string_view trimmed = trim(*from);
        // The sender becomes a mail header: a line break in it must never be stored.
        if (account::has_control_chars(trimmed)) return json_error(400, kBadSender);
        // A blank sender is ignored, not stored, so this call can replace the address but not
        // empty it.
        if (!trimmed.empty()) config.from_email = std::string(trimmed);
    }
    if (const auto pass = query_value(query, "pass")) {
        const std::string_view trimmed = trim(*pass);
        // A blank password likewise means "unchanged", which suits a client that only ever learns
        // has_password.
        if (!trimmed.empty()) config.app_password = std::string(trimmed);
    }
    // Accepts "1" or a four-character value that is_true_param takes; anything else that is
    // present, an empty value included, switches mail off.
    if (const auto enabled = query_value(query, "enabled"))
        config.enabled = *enabled == "1" || (enabled->size() == 4 && is_true_param(*enabled));
    if (auto saved = account::save_smtp_config(config); !saved) return json_error(500, saved.error().message());
    applog::app_log("SMTP salvo (remetente=" + config.from_email + ", ativo=" + (config.enabled ? "true" : "false") + ")");
    Json out{{"has_password", has_password(config)}, {"ok", true}};
    add_mail_service(out, config);
    return json_ok(out);
}

// Sends within the request and reports the outcome, unlike the notification mails, whose result no
// handler looks at.
ProtocolResponse smtp_test(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    std::string to;
    {
        const auto auth = auth_of(state);
        std::shared_lock lock(auth->mutex);
        if (auth->session) to = auth->session->email;
    }
    // Also covers the case of no session: the address is then still empty and holds no '@'.
    if (to.find('@') == std::string::npos) return protocol_response(400, kTypeJsonError, std::string(kNoTestAddress));
    // Checked before sending, so that the reply is the text on what to set up rather than a
    // sending error.
    if (account::current_mail_route() == account::MailRoute::none)
        return json_error(400, account::no_mail_service_text());
    const account::MailText mail = account::test_mail();
    if (auto sent = account::send_mail(to, mail.subject, mail.body); !sent) return json_error(400, sent.error().message());
    return json_ok(Json{{"ok", true}, {"to", to}});
}

}  // namespace

// Hands the mail notifications a logger that writes to the app log. The lambda captures nothing,
// so it can be kept for any length of time.
void install_account_notices() {
    account::install_mail_notifications([](const std::string& line) { applog::app_log(line); });
}

// The handlers are private to this source, so this table is the only way to reach them: a new one
// needs a line here. All share one signature, which is why several leave parameters unnamed.
void register_account_endpoints(RouteTable& routes) {
    routes.add("/api/auth/status", status);
    routes.add("/api/auth/logout", logout);
    routes.add("/api/auth/register", register_account);
    routes.add("/api/auth/local-login", local_login);
    routes.add("/api/auth/forgot-password", forgot_password);
    routes.add("/api/auth/reset-password", reset_password);
    routes.add("/api/auth/change-password", change_password);
    routes.add("/api/auth/delete-account", delete_account);
    routes.add("/api/smtp/get", smtp_get);
    routes.add("/api/smtp/save", smtp_save);
    routes.add("/api/smtp/test", smtp_test);
}

}  // namespace quarno::gui
