/*
 * Runs the local account functions end to end against real files: register, sign in, change or
 * reset a password, delete. Results are checked both through the returned Status or session and
 * through what load_users(), load_reset_codes() and load_auth_session() find afterwards. Times are
 * passed in as seconds based on kT, so salts and expiry can be predicted without waiting. Steps
 * inside a test build on the files left by earlier ones, so their order matters. Error texts are
 * compared word for word.
 */
#include <set>

#include "account/local_accounts.hpp"
#include "account/settings_files.hpp"
#include "account_fixture.hpp"
#include "support/disk_full.hpp"

namespace quarno::account {
namespace {

constexpr std::uint64_t kT = 1700000000;

// Mail is switched off here: these tests are about the accounts (the mail
// itself is tested against real servers in tests/mail).
class LocalAccounts : public AppDataTest {
protected:
    void SetUp() override { ASSERT_TRUE(save_smtp_config({"", "", false})); }
    std::string error_of(const Status& s) { return s ? "" : s.error().message(); }
    template <class T>
    std::string error_of(const Result<T>& r) {
        return r ? "" : r.error().message();
    }
    // The reference points into `codes_` and is good until the next call replaces the list, so
    // tests copy what they want to keep. With no code stored, at(0) throws after the failed
    // expectation.
    const ResetCodeEntry& only_code() {
        codes_ = load_reset_codes();
        EXPECT_EQ(codes_.size(), 1u);
        return codes_.at(0);
    }
    std::vector<ResetCodeEntry> codes_;
};

TEST_F(LocalAccounts, HashIsSaltedSha256InLowercaseHex) {
    // Pins the digest for a fixed salt and a non-ASCII password: a change in how the two are
    // combined would shut out accounts already stored.
    EXPECT_EQ(hash_password("qn_1700000000", "sénha"), "a93330e3aac90e5d24a04b0dcd607268b5edfcbc9ccbbe5c8225e4c9b551c9a6");
    // Stored hashes that must match nothing. The long one is the digest above in capitals, so the
    // comparison is case-sensitive; the empty one must not let an empty password in.
    for (const std::string bad : {"", "A93C7FB9C4D4236530BE1DEA2E58789CA44FA314BB566E8E9C186A486AED35BC", "zz"}) {
        EXPECT_FALSE(password_matches(LocalUser{"n", "e@x", "qn_1700000000", bad}, "sénha")) << bad;
        EXPECT_FALSE(password_matches(LocalUser{"n", "e@x", "qn_1700000000", bad}, "")) << bad;
    }
}

TEST_F(LocalAccounts, RegistrationNormalisesAndSignsIn) {
    // Name and e-mail lose their outer blanks and the e-mail is lowercased, while the password is
    // kept as typed: further down, leaving out its last space makes the sign-in fail.
    auto s = register_local_account("  Ana Souza \t", "  Ana.Souza@Example.COM ", " p4ss ", kT);
    ASSERT_TRUE(s) << error_of(s);
    EXPECT_EQ(*s, (AuthSession{"local", "", std::nullopt, kNeverExpires, "ana.souza@example.com", "Ana Souza", std::nullopt}));
    EXPECT_EQ(load_auth_session(), *s);
    const auto users = load_users();
    ASSERT_EQ(users.size(), 1u);
    // The salt is "qn_" followed by the registration time in seconds.
    EXPECT_EQ(users[0].salt, "qn_1700000000");
    EXPECT_EQ(users[0].password_hash, hash_password("qn_1700000000", " p4ss "));
    clear_auth_session();
    EXPECT_TRUE(login_local("ANA.souza@example.com\n", " p4ss "));
    EXPECT_EQ(error_of(login_local("ana.souza@example.com", " p4ss")), "Senha incorreta.");
    EXPECT_EQ(error_of(login_local("nobody@example.com", " p4ss ")),
              "E-mail não encontrado. Crie uma conta na aba Criar Conta.");
}

TEST_F(LocalAccounts, RegistrationChecksInOrder) {
    ASSERT_TRUE(register_local_account("Existing", "taken@example.com", "pass", kT));
    // The first row breaks the rules for name, e-mail and password and must report the name, which
    // fixes the order of the checks. "A" is refused as a name while "é", one letter of two bytes,
    // passes and fails on its e-mail. Passwords are counted in characters: "áéí" takes six bytes
    // but is still too short. Line breaks inside a name or an address are refused.
    const struct {
        std::string name, email, password, error;
    } cases[] = {
        {"A", "bad", "x", "Informe seu nome completo."},
        {"Ana\r\nBcc: x@y", "a@example.com", "pass", "Informe seu nome completo."},
        {"é", "bad", "x", "Informe um e-mail válido."},
        {"Ana", "a@b", "pass", "Informe um e-mail válido."},
        {"Ana", "a@b.c\r\nx", "pass", "Informe um e-mail válido."},
        {"Ana", "ana@example.com", "abc", "A senha deve ter pelo menos 4 caracteres."},
        {"Ana", "ana@example.com", "áéí", "A senha deve ter pelo menos 4 caracteres."},
        {"Ana", " TAKEN@example.com", "pass", "Este e-mail já está cadastrado. Use a aba Entrar."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(register_local_account(c.name, c.email, c.password, kT)), c.error) << c.name;
    // None of the refused registrations left a user behind.
    EXPECT_EQ(load_users().size(), 1u);
    EXPECT_TRUE(register_local_account("Ana", "ana@example.com", "áéíó", kT));
}

TEST_F(LocalAccounts, HostilePasswordsAndNamesRoundTrip) {
    // The length is given because a NUL follows the eighth byte, where a plain C string would end.
    const std::string password = std::string("q\"u'o\\te\0nul ção 🙂", 24);
    const std::string name = "Zoë \"<b>\" O'Brien";
    ASSERT_TRUE(register_local_account(name, "z@example.com", password, kT));
    ASSERT_TRUE(register_local_account("Same Second", "s@example.com", "other", kT));
    // Both accounts were registered at the same kT, so they share a salt and their hashes differ
    // through the passwords alone.
    EXPECT_EQ(load_users()[1].salt, load_users()[0].salt);
    EXPECT_NE(load_users()[1].password_hash, load_users()[0].password_hash);
    auto s = login_local("z@example.com", password);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, name);
    EXPECT_FALSE(login_local("z@example.com", password.substr(0, 10)));  // cut at the NUL
}

TEST_F(LocalAccounts, ChangingThePasswordRehashesAndKeepsTheSession) {
    ASSERT_TRUE(register_local_account("Ana", "ana@example.com", "old-pass", kT));
    const std::string session_before = get("auth.json");
    EXPECT_EQ(error_of(change_local_password("ana@example.com", "old-pass", "abc", kT + 5)),
              "A nova senha deve ter pelo menos 4 caracteres.");
    EXPECT_EQ(error_of(change_local_password("x@example.com", "old-pass", "new-pass", kT + 5)), "Conta local não encontrada.");
    EXPECT_EQ(error_of(change_local_password("ana@example.com", "wrong", "new-pass", kT + 5)), "Senha atual incorreta.");
    // The address is normalised here as at registration, and the new salt comes from the time of
    // the change, kT + 5.
    ASSERT_TRUE(change_local_password(" ANA@example.com", "old-pass", "new-pass", kT + 5));
    EXPECT_EQ(load_users()[0].salt, "qn_1700000005");
    EXPECT_FALSE(login_local("ana@example.com", "old-pass"));
    // Compares lengths, not contents: the session file is still there and has not grown or shrunk.
    EXPECT_EQ(get("auth.json").size(), session_before.size());
    EXPECT_TRUE(login_local("ana@example.com", "new-pass"));
}

TEST_F(LocalAccounts, ResetCodesExpireAndOnlyTheNewestWorks) {
    ASSERT_TRUE(register_local_account("Ana", "ana@example.com", "old-pass", kT));
    EXPECT_EQ(error_of(send_reset_code("no-at-sign")), "Informe um e-mail válido.");
    // "a@b" gets past the address check here and fails on the lookup, although registration
    // refuses the same address as invalid.
    EXPECT_EQ(error_of(send_reset_code("a@b")), "Nenhuma conta local encontrada para este e-mail.");

    // Another user's expired code is pruned when a code is issued.
    ASSERT_TRUE(save_reset_codes({{"old@example.com", "111111", kT}}));
    ASSERT_TRUE(send_reset_code(" Ana@Example.com ", kT));  // mail is off: success, nothing sent
    const std::string first = only_code().code;
    ASSERT_TRUE(send_reset_code("ana@example.com", kT + 10));
    const ResetCodeEntry second = only_code();
    // A code lasts 900 seconds: issued at 1700000010, it expires at 1700000910.
    EXPECT_EQ(second.expires_at, kT + 10 + 900);
    EXPECT_EQ(second.code.size(), 6u);
    EXPECT_EQ(second.code.find_first_not_of("0123456789"), std::string::npos);

    // Two random codes are equal about once in a million runs; the older one would then rightly
    // work, so the check is skipped.
    if (first != second.code)
        EXPECT_EQ(error_of(reset_password_with_code("ana@example.com", first, "new-pass", kT + 20)),
                  "Código inválido ou expirado.");
    // Neither this refusal nor the late attempt after it uses up the code, which still has to work
    // below.
    EXPECT_EQ(error_of(reset_password_with_code("ana@example.com", second.code, "new", kT + 20)),
              "A nova senha deve ter pelo menos 4 caracteres.");
    EXPECT_EQ(error_of(reset_password_with_code("ana@example.com", second.code, "new-pass", second.expires_at + 1)),
              "Código inválido ou expirado.");
    // The last valid second is `expires_at` itself, and blanks around the code are ignored.
    // Success removes the code, so the repeat at the end is refused.
    ASSERT_TRUE(reset_password_with_code("ANA@example.com", " " + second.code + " ", "new-pass", second.expires_at));
    EXPECT_TRUE(load_reset_codes().empty());
    EXPECT_EQ(load_users()[0].salt, "qn_" + std::to_string(second.expires_at));
    EXPECT_TRUE(login_local("ana@example.com", "new-pass"));
    EXPECT_EQ(error_of(reset_password_with_code("ana@example.com", second.code, "other-pass", second.expires_at)),
              "Código inválido ou expirado.");
}

TEST_F(LocalAccounts, CodesOfADeletedAccountCannotBeUsed) {
    ASSERT_TRUE(register_local_account("Ana", "ana@example.com", "old-pass", kT));
    ASSERT_TRUE(send_reset_code("ana@example.com", kT));
    const std::string code = only_code().code;
    ASSERT_TRUE(delete_local_account("Ana@example.com"));
    EXPECT_FALSE(load_auth_session());
    EXPECT_EQ(get("users.json"), "[]");
    // The code is still within its time, yet the answer is about the missing account, not about
    // the code.
    EXPECT_EQ(error_of(reset_password_with_code("ana@example.com", code, "new-pass", kT)), "Conta local não encontrada.");
}

TEST_F(LocalAccounts, ResetCodesAreSixUniformDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto c = new_reset_code();
        ASSERT_EQ(c.size(), 6u);
        ASSERT_EQ(c.find_first_not_of("0123456789"), std::string::npos);
        seen.insert(c);
    }
    // 200 draws from a million codes give about 0.02 repeated pairs on average, so up to nine
    // repeats leave ample room for chance while a narrow generator still fails.
    EXPECT_GT(seen.size(), 190u);
}

TEST_F(LocalAccounts, DeletionThatCannotSaveKeepsTheAccountAndTheSession) {
    ASSERT_TRUE(register_local_account("Ana", "ana@example.com", "old-pass", kT));
    ASSERT_TRUE(delete_local_account("nobody@example.com"));  // nothing to drop: list rewritten as it was
    EXPECT_EQ(load_users().size(), 1u);
    // Puts a session in place, so that the last check can tell whether the failed deletion kept
    // it.
    ASSERT_TRUE(save_auth_session(local_session(load_users()[0])));
    // The lambda limits the simulated full disk to the deletion; the checks after it run with
    // normal writes.
    const auto r = [] {
        quarno::testing::DiskFull full;
        return delete_local_account("ana@example.com");
    }();
    EXPECT_FALSE(r);
    EXPECT_EQ(load_users().size(), 1u);
    EXPECT_TRUE(load_auth_session());
}

}  // namespace
}  // namespace quarno::account
