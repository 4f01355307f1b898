// The account and e-mail endpoints through the router. E-mail is switched
// off here; sending is tested against real servers in tests/mail.
#include <fstream>
#include <sstream>

#include "account/local_accounts.hpp"
#include "account/mail.hpp"
#include "account/settings_files.hpp"
#include "gui/api/sessions.hpp"
#include "applog/app_log.hpp"
#include "gui_fixture.hpp"
#include "support/loopback.hpp"
#include "support/disk_full.hpp"

namespace quarno::gui {
namespace {

using testing::call;

// Gives each test its own data folder and GUI state. Requests go through `call` as URIs, and the
// tests then compare the reply with what is left in memory, in the saved files and in the log.
class AccountEndpoints : public ::testing::Test {
protected:
    // Saves an address without a password and with sending disabled, so a password recovery
    // request has no account to send from. It runs after the members are built, when the temporary
    // folder is already in place.
    void SetUp() override { ASSERT_TRUE(account::save_smtp_config({"me@example.test", "", false})); }
    std::string log() const { return quarno::testing::read_text(applog::app_log_path()); }
    // Returns the messages without their prefix, which ends at the first "] ". Every line is
    // expected to contain that separator.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }
    // Copies the session under the lock, so the caller can inspect it after the mutex is released.
    std::optional<AuthSession> session() const {
        std::shared_lock lock(state_->auth->mutex);
        return state_->auth->session;
    }
    ProtocolResponse get(const std::string& uri) { return call(*state_, uri); }

    // Must stay above `state_`: members are built in order and destroyed in reverse, so the
    // temporary folder exists for the whole life of the state.
    testing::TempAppData appdata_;
    GuiStatePtr state_ = testing::fake_state();
};

TEST_F(AccountEndpoints, StatusFollowsSignInAndKeepsDriveAfterLogout) {
    // Without a Google client the answer says where it goes.
    const std::string help = "Login Google não configurado: coloque o Client ID e o Client Secret do Google Cloud em " +
                             (appdata_.root() / "Quarno" / "oauth_client.json").string() +
                             R"( ({"client_id": "...", "client_secret": "..."}) ou nas variáveis de ambiente )"
                             "QUARNO_GOOGLE_CLIENT_ID e QUARNO_GOOGLE_CLIENT_SECRET, e tente de novo.";
    // The help text contains quotes, and possibly backslashes from the path, so it is escaped by
    // `dump` before being placed in the expected JSON.
    EXPECT_EQ(get("/api/auth/status").body,
              R"({"client_id":"","config_help":)" + nlohmann::json(help).dump() +
                  R"(,"configured":false,"drive_connected":false,"drive_email":null,"error":null,)"
                  R"("logged_in":false,"logging_in":false,"user":null})");
    // The spaces around the id are deliberate: the status reply below returns them untrimmed.
    ASSERT_TRUE(account::save_oauth_client({" id ", "secret"}));
    {
        // The inner block releases the mutex before the next request, which would otherwise hang
        // if its handler takes the same lock on this thread.
        std::unique_lock lock(state_->auth->mutex);
        state_->auth->drive_session = AuthSession{"google", "tok", std::nullopt, 1, "d@example.test", "D", std::nullopt};
    }
    // The reply to the next status request shows what was stored: the name trimmed and the address
    // in lower case.
    EXPECT_EQ(get("/api/auth/register?name=%20Ana%20&email=Ana%40Example.test&password=p%C3%A1ss").body, R"({"ok":true})");
    const auto status = get("/api/auth/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.content_type(), kTypeJson);
    EXPECT_EQ(status.body,
              R"({"client_id":" id ","config_help":null,"configured":true,"drive_connected":true,"drive_email":"d@example.test","error":null,)"
              R"("logged_in":true,"logging_in":false,"user":{"email":"ana@example.test","name":"Ana","picture":null,)"
              R"("provider":"local"}})");
    EXPECT_EQ(get("/api/auth/logout").body, R"({"ok":true})");
    // Logout also removes the saved session, not just the one in memory, so a restart would not
    // sign the user back in.
    EXPECT_FALSE(account::load_auth_session());
    const auto after = nlohmann::json::parse(get("/api/auth/status").body);
    EXPECT_EQ(after["logged_in"], false);
    EXPECT_EQ(after["drive_connected"], true);
    // Registering writes its own message, logout a generic one with the path, and the status
    // requests leave no line.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"Conta local criada: ana@example.test", "API /api/auth/logout"}));
}

TEST_F(AccountEndpoints, FailuresAnswerTheMessageWithTheirStatusAndAreNotLogged) {
    // The cases below depend on this account and its session. The duplicate address, the wrong
    // password and the two password changes would fail with other messages without it.
    ASSERT_EQ(get("/api/auth/register?name=Ana&email=ana@example.test&password=pass").status, 200);
    // The rows share one state and run in order, which works because a refused request leaves the
    // account and the session as they were. The new password "abc" is refused for its length
    // although the current one is right.
    const struct {
        std::string uri;
        std::uint16_t status;
        std::string error;
    } cases[] = {
        {"/api/auth/register?name=A&email=x@example.test&password=pass", 400, "Informe seu nome completo."},
        {"/api/auth/register", 400, "Informe seu nome completo."},
        {"/api/auth/register?name=Ana&email=ANA@example.test&password=pass", 400,
         "Este e-mail já está cadastrado. Use a aba Entrar."},
        {"/api/auth/local-login?email=ana@example.test&password=nope", 401, "Senha incorreta."},
        {"/api/auth/local-login?email=bob@example.test&password=pass", 401,
         "E-mail não encontrado. Crie uma conta na aba Criar Conta."},
        {"/api/auth/forgot-password?email=nobody", 400, "Informe um e-mail válido."},
        {"/api/auth/forgot-password?email=bob@example.test", 400, "Nenhuma conta local encontrada para este e-mail."},
        {"/api/auth/reset-password?email=ana@example.test&code=000000&password=newpass", 400, "Código inválido ou expirado."},
        {"/api/auth/change-password?current=pass&new=abc", 400, "A nova senha deve ter pelo menos 4 caracteres."},
        {"/api/auth/change-password?current=wrong&new=abcd", 400, "Senha atual incorreta."},
    };
    // Taken after the registration, so that its line is part of the baseline.
    const std::string log_before = log();
    for (const auto& c : cases) {
        const auto r = get(c.uri);
        EXPECT_EQ(r.status, c.status) << c.uri;
        EXPECT_EQ(r.content_type(), kTypeJsonError) << c.uri;
        EXPECT_EQ(r.body, (nlohmann::json{{"error", c.error}}.dump())) << c.uri;
    }
    EXPECT_EQ(log(), log_before);
}

TEST_F(AccountEndpoints, LocalSignInChangeAndResetLogTheirAddress) {
    ASSERT_EQ(get("/api/auth/register?name=Ana&email=ana@example.test&password=pass").status, 200);
    get("/api/auth/logout");
    // The address is sent with a leading space and capitals, and still finds the account stored in
    // lower case.
    EXPECT_EQ(get("/api/auth/local-login?email=%20ANA@example.test&password=pass").body, R"({"ok":true})");
    EXPECT_EQ(session()->email, "ana@example.test");
    // Decodes to a password with an accented letter and a double quote.
    EXPECT_EQ(get("/api/auth/change-password?current=pass&new=n%C3%A9w%22pass").body, R"({"ok":true})");
    EXPECT_EQ(get("/api/auth/forgot-password?email=Ana@example.test").body, R"({"ok":true})");
    // No mail goes out in this fixture, so the code is read from the store. `at` throws if the
    // request saved none.
    const auto code = account::load_reset_codes().at(0).code;
    EXPECT_EQ(get("/api/auth/reset-password?email=Ana@example.test&code=" + code + "&password=third").body, R"({"ok":true})");
    EXPECT_TRUE(account::login_local("ana@example.test", "third"));
    const auto lines = log_messages();
    // Sign-in and password change log the stored address in lower case. The two recovery messages
    // log it as it was typed, with a capital A.
    const std::vector<std::string> expected{"Conta local criada: ana@example.test", "API /api/auth/logout",
                                            "Login local OK: ana@example.test", "Senha alterada para ana@example.test",
                                            "Código de recuperação enviado para Ana@example.test",
                                            "Senha redefinida via código para Ana@example.test"};
    EXPECT_EQ(lines, expected);
    // The new password travelled in the request URI, so logging URIs whole would leak it here.
    EXPECT_EQ(log().find("third"), std::string::npos);
}

TEST_F(AccountEndpoints, PasswordChangeIsOnlyForLocalSessions) {
    const std::string fixed = R"({"error":"Troca de senha disponível apenas para contas locais."})";
    // Without a session the answer is the same as for a Google session below, so the page has one
    // message to handle.
    EXPECT_EQ(get("/api/auth/change-password?current=a&new=bbbb").body, fixed);
    {
        std::unique_lock lock(state_->auth->mutex);
        state_->auth->session = AuthSession{"google", "t", std::nullopt, 1, "g@example.test", "G", std::nullopt};
    }
    const auto r = get("/api/auth/change-password?current=a&new=bbbb");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, fixed);
}

TEST_F(AccountEndpoints, DeletionRemovesTheAccountOrSignsOutAGoogleUser) {
    // Deleting with nobody signed in succeeds and does nothing, so the log file is not even
    // created.
    EXPECT_EQ(get("/api/auth/delete-account").body, R"({"ok":true})");  // nobody signed in
    EXPECT_FALSE(std::filesystem::exists(applog::app_log_path()));
    ASSERT_EQ(get("/api/auth/register?name=Ana&email=ana@example.test&password=pass").status, 200);
    EXPECT_EQ(get("/api/auth/delete-account").body, R"({"ok":true})");
    EXPECT_TRUE(account::load_users().empty());
    EXPECT_FALSE(account::load_auth_session());
    // All three places have to be cleared: the user list, the saved session and the session in
    // memory.
    EXPECT_FALSE(session());
    const AuthSession google{"google", "t", std::nullopt, 1, "g@example.test", "G", std::nullopt};
    ASSERT_TRUE(account::save_auth_session(google));
    // Builds a new state from the saved session instead of setting it in memory, so the deletion
    // below has both a file and a live session to remove.
    state_ = make_gui_state(std::make_shared<testing::FakeServices>(), load_auth_state());  // as the desktop starts
    EXPECT_EQ(session(), google);
    EXPECT_EQ(get("/api/auth/delete-account").body, R"({"ok":true})");
    EXPECT_FALSE(account::load_auth_session());
    EXPECT_EQ(log_messages().back(), "Conta removida do app: g@example.test");
}

TEST_F(AccountEndpoints, ADeletionThatCannotBeSavedIsAnErrorAndKeepsTheUserSignedIn) {
    ASSERT_EQ(get("/api/auth/register?name=Ana&email=ana@example.test&password=pass").status, 200);
    // The lambda limits the full disk to this one request. The reply is complete before `full` is
    // destroyed, and the checks after it run with a working disk.
    const auto r = [&] {
        quarno::testing::DiskFull full;
        return get("/api/auth/delete-account");
    }();
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("\"error\""), std::string::npos);
    // A failed deletion must not be half done: the live session, the account and the saved session
    // all have to survive.
    EXPECT_TRUE(session());
    EXPECT_EQ(account::load_users().size(), 1u);
    EXPECT_TRUE(account::load_auth_session());
}

TEST_F(AccountEndpoints, SmtpSettingsSaveKeepsWhatIsBlankAndNeverShowsThePassword) {
    // No password and no relay: the settings say no mail can leave and where to set it.
    const auto none = nlohmann::json::parse(get("/api/smtp/get").body);
    EXPECT_EQ(none["mail_service"], "none");
    EXPECT_EQ(none["mail_service_note"], account::no_mail_service_text());
    // The outer spaces of the address and the password are trimmed, while the one inside "sec ret"
    // stays. The flag is matched without regard to case.
    EXPECT_EQ(get("/api/smtp/save?from=%20new%40example.test%20&pass=%20sec%20ret%20&enabled=TRUE").body,
              R"({"has_password":true,"mail_service":"smtp","mail_service_note":null,"ok":true})");
    EXPECT_EQ(account::load_smtp_config(), (account::SmtpConfig{"new@example.test", "sec ret", true}));
    EXPECT_EQ(log_messages().back(), "SMTP salvo (remetente=new@example.test, ativo=true)");
    // Order matters, since each save starts from the result of the one before. "1" and "true" in
    // any case switch sending on, and other values, the empty one included, switch it off. A query
    // without the flag keeps the previous state: off after "enabled=", on after "enabled=true".
    const struct {
        std::string query;
        bool enabled;
    } flags[] = {{"enabled=yes", false}, {"enabled=1", true}, {"enabled=2", false}, {"enabled=tRuE", true},
                 {"enabled=", false},    {"from=&pass=%20%20", false}, {"enabled=true", true}, {"x=1", true}};
    for (const auto& f : flags) {
        ASSERT_EQ(get("/api/smtp/save?" + f.query).status, 200) << f.query;
        const auto config = account::load_smtp_config();
        EXPECT_EQ(config.enabled, f.enabled) << f.query;
        // None of these queries gives a new address or password. Missing, empty and blank values
        // alike must leave the saved ones alone.
        EXPECT_EQ(config.from_email, "new@example.test") << f.query;
        EXPECT_EQ(config.app_password, "sec ret") << f.query;
    }
    const auto got = get("/api/smtp/get").body;
    EXPECT_EQ(got, R"({"enabled":true,"from_email":"new@example.test","has_password":true,"mail_service":"smtp",)"
                   R"("mail_service_note":null})");
    // The password was sent in a request, yet neither that request nor the later saves may put it
    // in the log.
    EXPECT_EQ(log().find("sec ret"), std::string::npos);

    // The address decodes to one with a line break and a "Bcc:" after it, which in a mail would
    // start a new header. It is refused whole, and the saved address stays.
    const auto injected = get("/api/smtp/save?from=a%40example.test%0D%0ABcc%3A%20x%40y");
    EXPECT_EQ(injected.status, 400);
    EXPECT_EQ(account::load_smtp_config().from_email, "new@example.test");
}

// The window has no field for the SMTP password, so the note must not send
// the user to one: each way it names is a file by its path, and doing what it
// says, by hand, gives the route it promises.
TEST_F(AccountEndpoints, TheNoMailNoteNamesOnlyWhatTheUserCanDoAndItWorks) {
    const std::filesystem::path folder = appdata_.root() / "Quarno";
    // The state here has an address but no password, so there is no mail route and the note is a
    // string. With a route it would be null and this conversion would throw.
    const std::string note = nlohmann::json::parse(get("/api/smtp/get").body)["mail_service_note"];
    EXPECT_NE(note.find((folder / "mail_service.json").string()), std::string::npos) << note;
    for (const char* named : {"relay_url", "app_password", "from_email", "smtp.json"})
        EXPECT_NE(note.find(named), std::string::npos) << named << " in " << note;
    EXPECT_EQ(note.find("configurações"), std::string::npos) << note;

    // Writes one settings file by hand, asks for the route and removes the file, so the two ways
    // are tried apart. The temporary stream closes at the end of its statement, so the text is on
    // disk before the request reads it.
    const auto route_after = [&](const char* file, const char* text) {
        std::ofstream(folder / file, std::ios::trunc) << text;
        const auto got = nlohmann::json::parse(get("/api/smtp/get").body);
        std::filesystem::remove(folder / file);
        return got["mail_service"].get<std::string>();
    };
    EXPECT_EQ(route_after("mail_service.json", R"({"relay_url": "https://127.0.0.1:9"})"), "relay");
    EXPECT_EQ(route_after("smtp.json", R"({"from_email": "eu@example.test", "app_password": "abcd efgh"})"), "smtp");
    // With both files gone the route falls back to none, so the settings are read anew for each
    // request and not kept from the last one.
    EXPECT_EQ(nlohmann::json::parse(get("/api/smtp/get").body)["mail_service"], "none");
}

TEST_F(AccountEndpoints, TestMailNeedsASignedInAddress) {
    // Nobody is signed in, so there is no address to send the test to, and the request is refused
    // with 400.
    const auto r = get("/api/smtp/test");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"Nenhum e-mail de usuario conectado para testar."})");
}

}  // namespace
}  // namespace quarno::gui
