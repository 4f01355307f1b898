// The endpoints that send mail, against the real SMTPS server.
#include "../gui/gui_fixture.hpp"
#include "account/mail.hpp"
#include "account/notifications.hpp"
#include "gui/api/account_endpoints.hpp"
#include "mail_fixture.hpp"

namespace quarno::account {
namespace {

using EndpointMail = MailTest;

// Calls the account and mail endpoints by URI and checks both their answers and the mail that
// reached the loopback servers. One test carries a reset code from the received mail back into the
// next request; the others cover a refused recipient and a set-up without any mail route. The
// MailTest fixture supplies servers and settings, and use_smtps or use_relay stores the login that
// decides the route. Notices sent from their own thread have to be waited for before mails are
// counted.
TEST_F(EndpointMail, ForgottenPasswordRoadEndToEnd) {
    use_smtps();
    auto state = gui::testing::fake_state();
    auto call = [&](const std::string& uri) { return gui::testing::call(*state, uri); };
    ASSERT_EQ(call("/api/auth/register?name=Ana&email=ana@example.test&password=old-pass").status, 200);
    // The account-created notice arrives from its own thread.
    ASSERT_EQ(wait_for_smtp(1).size(), 1u);
    ASSERT_EQ(call("/api/auth/logout").status, 200);

    ASSERT_EQ(call("/api/auth/forgot-password?email=%20ANA%40example.test").body, R"({"ok":true})");
    const auto got = smtp_received();
    // Index 0 is the account notice awaited above and index 1 the code mail, which the server has
    // logged by the time the endpoint answers.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].header("Subject"), encode_subject("Quarno Pro — Código para recuperar senha"));
    EXPECT_EQ(got[1].rcpt_tos, std::vector<std::string>{"ana@example.test"});
    const std::string body = got[1].body();
    const std::string mark = "Código de verificação: ";
    ASSERT_NE(body.find(mark), std::string::npos);
    // The code is the six characters behind the label. find() and size() both count bytes, so the
    // accented letters in the label do not shift the start.
    const std::string code = body.substr(body.find(mark) + mark.size(), 6);

    EXPECT_EQ(call("/api/auth/reset-password?email=ana@example.test&code=" + code + "&password=new-pass").body,
              R"({"ok":true})");
    EXPECT_EQ(call("/api/auth/local-login?email=ana@example.test&password=old-pass").status, 401);
    EXPECT_EQ(call("/api/auth/local-login?email=ana@example.test&password=new-pass").body, R"({"ok":true})");
    EXPECT_EQ(smtp_received().size(), 3u);  // the reset confirmation

    const auto test = call("/api/smtp/test");
    EXPECT_EQ(test.body, R"({"ok":true,"to":"ana@example.test"})");
    const auto last = smtp_received().back();
    EXPECT_EQ(last.header("Subject"), encode_subject("Quarno Pro — Teste de E-mail SMTP"));
    EXPECT_EQ(last.body(),
              "Este é um e-mail de teste do Quarno Pro confirmando que as notificações SMTP estão funcionando.\r\n");
}

TEST_F(EndpointMail, MailFailuresReachTheUser) {
    auto state = gui::testing::fake_state();
    auto call = [&](const std::string& uri) { return gui::testing::call(*state, uri); };
    // Mail is switched off while the account is created, so the registration notice is not sent to
    // the address the server refuses. use_smtps() switches it on for the calls under test.
    ASSERT_TRUE(save_smtp_config({kSmtpUser, kSmtpPassword, false}));
    ASSERT_EQ(call("/api/auth/register?name=Rex&email=reject@example.test&password=pass").status, 200);
    use_smtps();
    const auto forgot = call("/api/auth/forgot-password?email=reject@example.test");
    EXPECT_EQ(forgot.status, 400);
    EXPECT_NE(forgot.body.find("Erro SMTP Gmail: "), std::string::npos) << forgot.body;
    const auto test = call("/api/smtp/test");
    EXPECT_EQ(test.status, 400);
    EXPECT_NE(test.body.find("Erro SMTP Gmail: "), std::string::npos) << test.body;
}

TEST_F(EndpointMail, WithoutAMailServiceNothingIsTriedAndTheUserIsToldWhere) {
    put("mail_service.json", "{}");  // no relay, and no password stored: out of the box
    use_relay();
    const std::string where = (dir() / "mail_service.json").string();
    const std::string text = no_mail_service_text();
    EXPECT_NE(text.find(where), std::string::npos) << text;

    // Notices can be logged from other threads, so the vector is touched only under this mutex.
    std::mutex logged_mutex;
    std::vector<std::string> logged;
    set_activity_log([&](const std::string& line) {
        std::lock_guard lock(logged_mutex);
        logged.push_back(line);
    });
    auto state = gui::testing::fake_state();
    auto call = [&](const std::string& uri) { return gui::testing::call(*state, uri); };
    const auto settings = nlohmann::json::parse(call("/api/smtp/get").body);
    EXPECT_EQ(settings["mail_service"], "none");
    EXPECT_EQ(settings["mail_service_note"], text);

    ASSERT_EQ(call("/api/auth/register?name=Ana&email=ana@example.test&password=pass").status, 200);
    const auto test = call("/api/smtp/test");
    EXPECT_EQ(test.status, 400);
    EXPECT_EQ(test.body, nlohmann::json({{"error", text}}).dump());
    const auto forgot = call("/api/auth/forgot-password?email=ana@example.test");
    EXPECT_EQ(forgot.status, 400);
    EXPECT_NE(forgot.body.find("Nenhum serviço de e-mail configurado"), std::string::npos) << forgot.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a notice thread, were one started
    EXPECT_TRUE(relay_received().empty());
    EXPECT_TRUE(smtp_received().empty());
    {
        std::lock_guard lock(logged_mutex);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(logged.empty()) << logged.front();  // no notice was tried, so none failed
    }
    // The callback refers to the local mutex and vector, so it is removed before they go out of
    // scope.
    set_activity_log(nullptr);

    // Either route makes mail possible again.
    use_mail_service(relay_url(), kRelayKey);
    // The stored password is still blank from use_relay(), which leaves the relay as the route.
    EXPECT_EQ(nlohmann::json::parse(call("/api/smtp/get").body)["mail_service"], "relay");
    EXPECT_EQ(call("/api/smtp/test").body, R"({"ok":true,"to":"ana@example.test"})");
    use_smtps();
    // Now the file names an SMTP host and no relay; together with the password stored by
    // use_smtps() that is enough for the other route.
    put("mail_service.json", "{\"smtp_host\": \"" + smtps_->host() + "\"}");
    EXPECT_EQ(nlohmann::json::parse(call("/api/smtp/get").body)["mail_service"], "smtp");
}

}  // namespace
}  // namespace quarno::account
