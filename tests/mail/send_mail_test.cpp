/*
 * Tests the mail code from its text helpers up to complete sends over SMTPS and over the relay.
 * The SendMail tests store a route, trigger a send and compare the returned status with what the
 * loopback servers logged, byte for byte where the format matters. Settings are read from files,
 * so a change made in the middle of a test acts on the sends after it. The last tests come in from
 * above, through reset codes and engine notices, and the notices travel on their own threads.
 */
#include "account/local_accounts.hpp"
#include "account/mail.hpp"
#include "account/notifications.hpp"
#include "mail_fixture.hpp"

namespace quarno::account {
namespace {

// Success gives an empty string, so comparing with an expected message also fails when a send went
// through against expectation.
std::string error_of(const Status& s) { return s ? "" : s.error().message(); }

TEST(MailParts, SubjectBodyAndRelayForms) {
    EXPECT_EQ(encode_subject("Quarno Pro — Senha"), "=?UTF-8?B?UXVhcm5vIFBybyDigJQgU2VuaGE=?=");
    // A lone line feed, a lone carriage return and an existing pair each become one CR LF. Pairs
    // are not doubled, and the closing \r\n\n counts as two line ends.
    EXPECT_EQ(crlf_body("a\nb\r\nc\rd\r\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
    // The arguments are recipient, subject and body, but the members come out in alphabetical
    // order.
    EXPECT_EQ(relay_json("to@x", "Olá \"x\"", "l1\nl2\t\x01"),
              "{\"body\":\"l1\\nl2\\t\\u0001\",\"subject\":\"Olá \\\"x\\\"\",\"to\":\"to@x\"}");
    // The length 3 keeps the zero byte in the string; without it the text would end after the a.
    // C2 85 is U+0085, a control character beyond ASCII.
    for (const std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f"), std::string("a\xC2\x85")})
        EXPECT_TRUE(has_control_chars(bad)) << bad;
    // The dash is E2 80 94 in UTF-8. Its last two bytes would look like control codes if taken
    // singly, so the check has to go by whole characters.
    EXPECT_FALSE(has_control_chars("Zoë <z@x> — ok"));
}

using SendMail = MailTest;

TEST_F(SendMail, SmtpsDeliversTheExactMessageWithTheStoredPassword) {
    use_smtps();
    const std::string subject = "Quarno Pro — Código para recuperar senha";
    ASSERT_TRUE(send_mail("  ana@example.test \t", subject, "Olá Ana,\n\nlinha\r\nfim")) ;
    const auto got = smtp_received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].login, kSmtpUser);
    EXPECT_EQ(got[0].mail_from, kSmtpUser);
    EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"ana@example.test"});
    // The recipient has lost its surrounding blanks, the mixed line ends are all CR LF, and a
    // final one has been added to the body.
    EXPECT_EQ(got[0].data,
              "From: Quarno Pro <sender@example.test>\r\n"
              "To: <ana@example.test>\r\n"
              "Subject: " + encode_subject(subject) + "\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "Olá Ana,\r\n\r\nlinha\r\nfim\r\n");
}

TEST_F(SendMail, SmtpsFailuresCarryCurlsMessage) {
    use_smtps();
    const auto rejected = send_mail("reject@example.test", "s", "b");
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(error_of(rejected).starts_with("Erro SMTP Gmail: curl: ")) << error_of(rejected);
    ASSERT_TRUE(save_smtp_config({kSmtpUser, "wrong", true}));
    EXPECT_TRUE(error_of(send_mail("ana@example.test", "s", "b")).starts_with("Erro SMTP Gmail: "));
    EXPECT_TRUE(smtp_received().empty());
}

TEST_F(SendMail, NothingIsSentWhenSwitchedOffOrWithoutAnAddress) {
    use_smtps(false);
    // With mail switched off, sending nothing counts as success, so callers see no error. The same
    // holds below for an empty address and one without an at sign.
    EXPECT_TRUE(send_mail("ana@example.test", "s", "b"));
    use_smtps();
    EXPECT_TRUE(send_mail("  ", "s", "b"));
    EXPECT_TRUE(send_mail("no-at-sign", "s", "b"));
    EXPECT_TRUE(smtp_received().empty());
    EXPECT_TRUE(relay_received().empty());
}

TEST_F(SendMail, ControlCharactersInHeadersAreRefusedOnBothRoutes) {
    const std::string refused = "E-mail recusado: remetente, destinatário ou assunto com caracteres de controle.";
    use_smtps();
    // The line break sits in the recipient, then in the subject, then in the stored sender. Let
    // through, it could start a header line or an SMTP command of its own.
    EXPECT_EQ(error_of(send_mail("a@example.test\r\nRCPT TO:<b@x>", "s", "b")), refused);
    EXPECT_EQ(error_of(send_mail("a@example.test", "s\r\nBcc: b@x", "b")), refused);
    ASSERT_TRUE(save_smtp_config({"me@example.test\nBcc: b@x", kSmtpPassword, true}));
    EXPECT_EQ(error_of(send_mail("a@example.test", "s", "b")), refused);
    use_relay();
    // A single line feed at the very end of the subject is enough to be refused; it is not trimmed
    // away.
    EXPECT_EQ(error_of(send_mail("a@example.test", "s\n", "b")), refused);
    EXPECT_TRUE(smtp_received().empty());
    EXPECT_TRUE(relay_received().empty());
}

TEST_F(SendMail, RelayGetsTheKeyAndTheMembersInOrder) {
    use_relay();
    ASSERT_TRUE(send_mail(" ana@example.test ", "Olá — assunto", "linha 1\nlinha 2")) ;
    const auto got = relay_received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["path"], "/send");
    EXPECT_EQ(got[0]["headers"]["X-Quarno-Key"], kRelayKey);
    EXPECT_EQ(got[0]["headers"]["Content-Type"], "application/json");
    // Compared as raw text, which also fixes the member order. The body keeps its plain line feed
    // on this route, unlike the CR LF of SMTPS.
    EXPECT_EQ(got[0]["body"], "{\"body\":\"linha 1\\nlinha 2\",\"subject\":\"Olá — assunto\",\"to\":\"ana@example.test\"}");
}

TEST_F(SendMail, RelayAnswersOtherThan200AreFailures) {
    use_relay();
    // The subject tells the test relay which status to answer. Even 201, a success code in HTTP,
    // counts as a failure here.
    EXPECT_EQ(error_of(send_mail("a@example.test", "[status=201]", "b")), "Relay de e-mail retornou HTTP 201: {\"queued\": false}");
    EXPECT_EQ(error_of(send_mail("a@example.test", "[status=500]", "b")), "Relay de e-mail retornou HTTP 500: {\"queued\": false}");
    use_mail_service(relay_url(), "not-the-key");
    EXPECT_EQ(error_of(send_mail("a@example.test", "s", "b")), "Relay de e-mail retornou HTTP 401: {\"error\": \"bad key\"}");
    use_mail_service("https://127.0.0.1:1", kRelayKey);
    // No HTTP answer arrives from port 1, so the status is 0 and nothing follows the colon.
    EXPECT_EQ(error_of(send_mail("a@example.test", "s", "b")), "Relay de e-mail retornou HTTP 0: ");
}

TEST_F(SendMail, NoSecretOnAnyCommandLineWhileCurlRuns) {
    use_relay();
    int curl_seen = 0;
    // The needle is the first 16 of the key's 32 characters, so a shortened key would be found as
    // well. The [slow] subject keeps curl running long enough to be watched.
    EXPECT_FALSE(leaks_to_command_line("0123456789abcdef",
                                       [&] { ASSERT_TRUE(send_mail("a@example.test", "[slow]", "Código: 918273")); },
                                       &curl_seen));
    // If no curl process had been seen, finding no leak would prove nothing.
    EXPECT_GT(curl_seen, 0);
    EXPECT_FALSE(leaks_to_command_line("918273", [&] { ASSERT_TRUE(send_mail("a@example.test", "[slow]", "Código: 918273")); },
                                       &curl_seen));
    use_smtps();
    // This is the plain tail of the password. The quote and backslash before it might be escaped
    // on a command line, and a search for the whole password could then miss it.
    EXPECT_FALSE(leaks_to_command_line("7c2e", [&] { ASSERT_TRUE(send_mail("a@example.test", "s", "b")); }, &curl_seen));
}

TEST_F(SendMail, ResetRoadFromCodeMailToNewPassword) {
    use_smtps();
    ASSERT_TRUE(register_local_account("Ana Souza", "ana@example.test", "old-pass"));
    ASSERT_TRUE(send_reset_code("ANA@example.test"));
    auto got = smtp_received();
    ASSERT_EQ(got.size(), 1u);
    const std::string body = got[0].body();
    const auto at = body.find("Código de verificação: ");
    ASSERT_NE(at, std::string::npos) << body;
    const std::string code = body.substr(at + std::string("Código de verificação: ").size(), 6);
    EXPECT_TRUE(body.starts_with("Olá Ana Souza,\r\n\r\nRecebemos uma solicitação"));
    ASSERT_TRUE(reset_password_with_code("ana@example.test", code, "new-pass"));
    got = smtp_received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body(), "Olá Ana Souza,\r\n\r\nSua senha no Quarno Pro foi redefinida com sucesso.\r\n\r\nEquipe Quarno Pro\r\n");
    EXPECT_TRUE(login_local("ana@example.test", "new-pass"));
    EXPECT_FALSE(login_local("ana@example.test", "old-pass"));
}

TEST_F(SendMail, AFailedCodeMailIsReportedButTheCodeStaysValid) {
    // The relay address is replaced by one that gives no answer, so the account can be registered
    // but its code mail cannot be delivered.
    use_mail_service("https://127.0.0.1:1", kRelayKey);
    use_relay();
    ASSERT_TRUE(register_local_account("Ana", "ana@example.test", "old-pass"));
    EXPECT_EQ(error_of(send_reset_code("ana@example.test")), "Relay de e-mail retornou HTTP 0: ");
    // No mail arrived to read the code from, so it is taken from the stored codes. The failed send
    // has not removed it.
    const auto codes = load_reset_codes();
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_TRUE(reset_password_with_code("ana@example.test", codes[0].code, "new-pass"));  // its own mail fails, ignored
}

TEST_F(SendMail, EngineNoticesBecomeMailsToTheSignedInUser) {
    use_smtps();
    std::vector<std::string> logged;
    std::mutex logged_mutex;
    install_mail_notifications([&](const std::string& line) {
        std::lock_guard lock(logged_mutex);
        logged.push_back(line);
    });
    // Called directly and not through a notice, so the log can be checked at once without waiting.
    scan_done_mail_thread({"/dev/sdz", 12, 9, 42, 3.25});  // nobody signed in: no mail
    EXPECT_TRUE(smtp_received().empty());
    ASSERT_TRUE(save_auth_session({"google", "tok", std::nullopt, 1, "g@example.test", "Gil", std::nullopt}));
    engine::notify_scan_done({"/dev/sdz", 12, 9, 42, 3.25});
    engine::notify_local_recovery({3, "/mnt/dest"});
    const auto got = wait_for_smtp(2);
    ASSERT_EQ(got.size(), 2u);
    // The two notices may arrive in either order, so they are told apart by subject. Both arms are
    // elements of got, and comparing addresses then yields the other mail.
    const ReceivedMail& scan = got[0].header("Subject") == encode_subject("Quarno Pro — Varredura concluída") ? got[0] : got[1];
    const ReceivedMail& recovery = &scan == &got[0] ? got[1] : got[0];
    // 3.25 is exact in binary and lies midway between 3.2 and 3.3; rounding to the even digit
    // gives 3.2.
    EXPECT_EQ(scan.body(),
              "Olá Gil,\r\n\r\nA varredura no dispositivo /dev/sdz foi concluída!\r\n\r\nResumo:\r\n- Arquivos encontrados: "
              "12\r\n- Recuperáveis íntegros: 9\r\n- Duração: 42s\r\n- Velocidade média: 3.2 MB/s\r\n\r\nEquipe Quarno Pro\r\n");
    EXPECT_EQ(recovery.header("Subject"), encode_subject("Quarno Pro — Recuperação local concluída"));
    EXPECT_EQ(recovery.rcpt_tos, std::vector<std::string>{"g@example.test"});

    // A notification that fails is only logged.
    ASSERT_TRUE(save_smtp_config({kSmtpUser, kSmtpPassword, true}));
    spawn_notification_mail("reject@example.test", "s", "b");
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
        {
            // The inner block frees the lock before the pause, so that the mail thread can get in
            // to log its failure.
            std::lock_guard lock(logged_mutex);
            if (!logged.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    install_mail_notifications(nullptr);
    std::lock_guard lock(logged_mutex);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("Aviso SMTP (reject@example.test): Erro SMTP Gmail: ")) << logged[0];
}

}  // namespace
}  // namespace quarno::account
