// Google sign-in end to end: the program opens its "browser" (a stand-in
// xdg-open that follows the authorization URL to the loopback server, which
// redirects to the program's listener), exchanges the code with PKCE through
// real curl and saves the session. Then token renewal and the upload token.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "account/settings_files.hpp"
#include "cloud/google_auth.hpp"
#include "fake_google.hpp"

namespace quarno::cloud {
namespace {

using testing::FakeGoogle;
using testing::ScopedEnv;

// A stand-in browser first on PATH, the client configured, the fake server.
class SignIn : public ::testing::Test {
protected:
    SignIn()
        : bin_(make_bin()),
          path_("PATH", bin_.string() + ":" + std::getenv("PATH")),
          out_("FAKE_BROWSER_DIR", (g_.dir() / "browser").string()),
          id_("QUARNO_GOOGLE_CLIENT_ID", "client-123.apps"),
          secret_("QUARNO_GOOGLE_CLIENT_SECRET", "s3cr3t&=") {
        std::filesystem::create_directories(g_.dir() / "browser");
    }

    std::filesystem::path make_bin() {
        const auto bin = g_.dir() / "bin";
        std::filesystem::create_directories(bin);
        testing::write_text(bin / "xdg-open", "#!/bin/sh\nexec /usr/bin/python3 " +
                                                  (testing::kToolsDir / "fake_browser.py").string() + " \"$@\"\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        return bin;
    }

    std::string browser(const std::string& name) {
        const auto p = g_.dir() / "browser" / name;
        // Bounded only as a safety net: the stand-in browser is a python
        // process, slow to start on a busy machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists(p) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return testing::read_text(p);
    }

    AuthStatePtr run_login(bool drive_only) {
        auto auth = std::make_shared<AuthState>();
        auth->logging_in = true;
        oauth_login_thread(auth, drive_only);
        EXPECT_FALSE(auth->logging_in);
        return auth;
    }

    FakeGoogle g_;
    std::filesystem::path bin_;
    ScopedEnv path_, out_, id_, secret_;
};

TEST_F(SignIn, FullSignInWithStraysRefused) {
    ScopedEnv strays("FAKE_BROWSER_STRAYS", "1");
    const auto auth = run_login(false);
    ASSERT_TRUE(auth->session) << auth->error.value_or("");
    EXPECT_FALSE(auth->error);
    EXPECT_EQ(auth->session->provider, "google");
    EXPECT_EQ(auth->session->email, "ana@example.com");
    EXPECT_EQ(auth->session->name, "Ana");
    EXPECT_EQ(auth->session->picture, "https://example.com/a.png");
    EXPECT_TRUE(auth->session->access_token.starts_with("acc-"));
    EXPECT_TRUE(auth->session->refresh_token);
    EXPECT_NEAR(static_cast<double>(auth->session->expires_at), static_cast<double>(unix_now() + 3539), 5);
    EXPECT_EQ(auth->drive_session, auth->session);
    EXPECT_EQ(account::load_auth_session(), auth->session);
    EXPECT_EQ(account::load_drive_session(), auth->session);

    // The browser saw the answer page; the strays got 400.
    EXPECT_EQ(browser("page"), kOAuthAnswerPage);
    EXPECT_EQ(std::string(kOAuthAnswerPage).size(), 451u);
    EXPECT_TRUE(browser("stray_path").starts_with("HTTP/1.1 400"));
    EXPECT_TRUE(browser("stray_state").starts_with("HTTP/1.1 400"));

    // The authorization URL asked for offline access with state and PKCE;
    // the code went back with its verifier (the stand-in checks S256).
    const auto url = browser("url");
    EXPECT_TRUE(url.starts_with(g_.base() + "/o/oauth2/v2/auth?client_id=client-123.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_NE(url.find("&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive%20https"), std::string::npos);
    EXPECT_NE(url.find("&access_type=offline&prompt=consent&state="), std::string::npos);
    EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos);
    const auto token_req = g_.requests("/token").at(0);
    EXPECT_EQ(token_req["form"]["client_secret"], "s3cr3t&=");
    EXPECT_TRUE(token_req["form"]["code"].get<std::string>().starts_with("4/"));
}

TEST_F(SignIn, DriveOnlyLeavesTheSignInAlone) {
    g_.config({{"userinfo", nlohmann::json::object()}});
    const auto auth = run_login(true);
    ASSERT_TRUE(auth->drive_session) << auth->error.value_or("");
    EXPECT_FALSE(auth->session);
    EXPECT_FALSE(account::load_auth_session());
    EXPECT_EQ(auth->drive_session->email, "sem-email@teste.invalid");
    EXPECT_EQ(auth->drive_session->name, "sem-email@teste.invalid");
    EXPECT_FALSE(auth->drive_session->picture);
}

TEST_F(SignIn, FailuresEndTheAttemptAndAreReported) {
    struct Case {
        nlohmann::json config;
        std::optional<int> login_timeout_secs;  // short only where the wait is meant to run out
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"auth_mode", "deny"}}, std::nullopt, "Login cancelado ou código OAuth não recebido."},
        {{{"auth_mode", "wrong_state"}}, 4, "Tempo esgotado aguardando o retorno do login Google no navegador."},
    };
    for (const auto& c : cases) {
        auto settings = g_.settings_json();
        if (c.login_timeout_secs) settings["login_timeout_secs"] = *c.login_timeout_secs;
        g_.rewrite_settings(settings);
        g_.config(c.config);
        const auto auth = run_login(false);
        EXPECT_EQ(auth->error, c.message);
        EXPECT_FALSE(auth->session);
        EXPECT_FALSE(account::load_auth_session());
    }
    // A token answer without a usable token: the browser gets through, so
    // the fixture's ample wait for it is back.
    g_.rewrite_settings(g_.settings_json());
    g_.config({{"auth_mode", "code"}});
    g_.faults({{{"path", "/token"}, {"status", 200}, {"body", {{"access_token", ""}}}, {"times", 1}}});
    EXPECT_EQ(run_login(false)->error, "Google não retornou access_token (verifique Client ID/Secret)");
}

TEST_F(SignIn, BlankClientFailsBeforeAnyListener) {
    ScopedEnv id("QUARNO_GOOGLE_CLIENT_ID", std::nullopt);
    ScopedEnv secret("QUARNO_GOOGLE_CLIENT_SECRET", std::nullopt);
    // The message names the places the user can put the client in.
    const auto error = run_login(false)->error.value_or("");
    EXPECT_TRUE(error.starts_with("Login Google não configurado: ")) << error;
    for (const std::string& place : {(g_.appdata() / "oauth_client.json").string(), std::string("QUARNO_GOOGLE_CLIENT_ID"),
                                    std::string("QUARNO_GOOGLE_CLIENT_SECRET")})
        EXPECT_NE(error.find(place), std::string::npos) << place << " in " << error;
    EXPECT_FALSE(std::filesystem::exists(g_.dir() / "browser" / "url"));
}

AuthSession stale_google(std::string token = "old") {
    AuthSession s;
    s.provider = "google";
    s.access_token = std::move(token);
    s.refresh_token = "refresh-test";
    s.expires_at = unix_now() - 1;
    s.email = "ana@example.com";
    s.name = "Ana";
    return s;
}

TEST_F(SignIn, StaleTokenIsRenewedOnceForManyWorkers) {
    AuthState auth;
    auth.drive_session = stale_google();
    std::vector<std::string> tokens(6);
    std::vector<std::thread> workers;
    for (auto& t : tokens) workers.emplace_back([&] { t = google_access_token(auth).value_or("ERR"); });
    for (auto& w : workers) w.join();
    EXPECT_EQ(g_.state()["counters"]["token_refresh"], 1);
    for (const auto& t : tokens) EXPECT_EQ(t, auth.drive_session->access_token);
    EXPECT_TRUE(tokens[0].starts_with("acc-"));
    EXPECT_EQ(auth.drive_session->refresh_token, "refresh-test");  // a new refresh token is not taken
    EXPECT_EQ(account::load_drive_session(), auth.drive_session);

    // Valid: no request at all.
    EXPECT_EQ(refresh_google_token(*auth.drive_session).value(), tokens[0]);
    EXPECT_EQ(g_.state()["counters"]["token_refresh"], 1);
}

TEST_F(SignIn, TokenFailures) {
    AuthState local;
    local.session = AuthSession{"local", "", std::nullopt, account::kNeverExpires, "l@x", "L", std::nullopt};
    EXPECT_EQ(google_access_token(local).error().message(), "Conecte o Google Drive para enviar em tempo real.");

    auto no_refresh = stale_google();
    no_refresh.refresh_token.reset();
    EXPECT_EQ(refresh_google_token(no_refresh).error().message(), "Sessão Google expirada. Faça login novamente.");

    g_.config({{"refresh_fails", true}});
    const auto before = stale_google();
    auto refused = before;
    EXPECT_EQ(refresh_google_token(refused).error().message(), "Falha ao renovar token Google");
    EXPECT_EQ(refused, before);

    // An empty token is renewed like an expired one, never handed out.
    g_.config({{"refresh_fails", false}});
    AuthState empty;
    empty.session = stale_google("");
    empty.session->expires_at = unix_now() + 1000;
    EXPECT_TRUE(google_access_token(empty).value().starts_with("acc-"));
    EXPECT_EQ(account::load_auth_session(), empty.session);
}

}  // namespace
}  // namespace quarno::cloud
