/*
 * Checks how account settings pass between memory and their JSON files. Tests use put() to hand
 * the readers raw text, including damaged or handwritten forms, and get() to compare what the
 * writers left on disk. Readers answer bad input with no session, an empty list or defaults
 * instead of an error. Secrets are sealed with a key kept in the same folder, so what is on disk
 * differs from what loading returns. Several tests replace a file step by step, and later
 * expectations rest on the files still present.
 */
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "account/protect.hpp"
#include "account/settings_files.hpp"
#include "account_fixture.hpp"
#include "support/disk_full.hpp"

namespace quarno::account {
namespace {

using quarno::testing::ScopedEnv;

// kNeverExpires is the largest 64-bit value, so it must pass through JSON without turning into a
// floating-point number. The name carries a quote, a backslash and a non-ASCII letter to exercise
// escaping.
const AuthSession kLocal{"local", "", std::nullopt, kNeverExpires, "ana@example.test", "Ana \"Q\" \\ é", std::nullopt};

using SettingsFiles = AppDataTest;

TEST_F(SettingsFiles, SessionIsWrittenInThePrettyFormAndReadBackExactly) {
    ASSERT_TRUE(save_auth_session(kLocal));
    // Key order, two-space indent and the missing final newline are all part of the expected text.
    // Absent optional values are written as null, and an empty token stays an empty string.
    EXPECT_EQ(get("auth.json"),
              "{\n"
              "  \"provider\": \"local\",\n"
              "  \"access_token\": \"\",\n"
              "  \"refresh_token\": null,\n"
              "  \"expires_at\": 18446744073709551615,\n"
              "  \"email\": \"ana@example.test\",\n"
              "  \"name\": \"Ana \\\"Q\\\" \\\\ é\",\n"
              "  \"picture\": null\n"
              "}");
    EXPECT_EQ(load_auth_session(), kLocal);

    ASSERT_TRUE(save_users({}));
    EXPECT_EQ(get("users.json"), "[]");
    // The tab must come out escaped, and the one-letter hash shows that hashes are stored and read
    // back without a check of their form.
    const std::vector<LocalUser> users{{"A\tb", "a@b.c", "qn_1", std::string(64, 'f')}, {"C", "c@d.e", "qn_2", "x"}};
    ASSERT_TRUE(save_users(users));
    EXPECT_EQ(get("users.json"),
              "[\n  {\n    \"name\": \"A\\tb\",\n    \"email\": \"a@b.c\",\n    \"salt\": \"qn_1\",\n    \"password_hash\": \"" +
                  std::string(64, 'f') +
                  "\"\n  },\n  {\n    \"name\": \"C\",\n    \"email\": \"c@d.e\",\n    \"salt\": \"qn_2\",\n"
                  "    \"password_hash\": \"x\"\n  }\n]");
    EXPECT_EQ(load_users(), users);
}

TEST_F(SettingsFiles, SessionReaderAcceptsTheShapeAndRefusesEverythingElse) {
    const std::string base = R"("access_token":"t","expires_at":5,"email":"e@x","name":"N")";
    // The rows put `expires_at` through a negative number, a fraction and 18446744073709551616,
    // one more than 64 bits can hold. A missing provider gets a default but an explicit null is
    // refused, as are repeated known keys and text after the value. Unknown keys are ignored. The
    // array form goes by position: six elements suffice because the picture may be left out, while
    // eight are too many.
    const struct {
        std::string text;
        std::optional<std::string> provider;  // nullopt: no session
    } cases[] = {
        {"{" + base + "}", "google"},
        {"{\"provider\":\"local\"," + base + ",\"extra\":[1,{}],\"picture\":null}", "local"},
        {" [\"local\", \"t\", null, 5, \"e@x\", \"N\"] \n", "local"},
        {R"({"access_token":"t","expires_at":5,"email":"e@x"})", std::nullopt},
        {R"({"expires_at":5,"email":"e@x","name":"N"})", std::nullopt},
        {R"({"access_token":"t","email":"e@x","name":"N"})", std::nullopt},
        {R"({"access_token":"t","expires_at":-1,"email":"e@x","name":"N"})", std::nullopt},
        {R"({"access_token":"t","expires_at":1.5,"email":"e@x","name":"N"})", std::nullopt},
        {R"({"access_token":"t","expires_at":18446744073709551616,"email":"e@x","name":"N"})", std::nullopt},
        {"{" + base + ",\"email\":\"other@x\"}", std::nullopt},
        {"{" + base + "} x", std::nullopt},
        {"{" + base + ",\"picture\":7}", std::nullopt},
        {"{" + base + ",\"provider\":null}", std::nullopt},
        {"[\"local\",\"t\",null,5,\"e@x\",\"N\",null,\"more\"]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        put("auth.json", c.text);
        const auto s = load_auth_session();
        EXPECT_EQ(s.has_value(), c.provider.has_value()) << c.text;
        if (s && c.provider) EXPECT_EQ(s->provider, *c.provider) << c.text;
    }
}

TEST_F(SettingsFiles, SmtpDefaultsFillMissingKeysAndABlankSender) {
    EXPECT_EQ(load_smtp_config(), (SmtpConfig{"notificacoes@quarno.invalid", "", true}));
    put("smtp.json", R"({"app_password":"abcd efgh"})");
    EXPECT_EQ(load_smtp_config(), (SmtpConfig{"notificacoes@quarno.invalid", "abcd efgh", true}));
    // The sender here is two spaces around a no-break space, which counts as blank too, so the
    // default replaces it while `enabled` is still honoured.
    put("smtp.json", R"({"from_email":" \u00a0 ","enabled":false})");
    EXPECT_EQ(load_smtp_config(), (SmtpConfig{"notificacoes@quarno.invalid", "", false}));
    put("smtp.json", R"({"from_email":"me@x","enabled":"false"})");  // wrong type: all defaults
    EXPECT_EQ(load_smtp_config(), (SmtpConfig{"notificacoes@quarno.invalid", "", true}));
    // smtp.json still holds the wrongly typed value, so all defaults apply, and the default sender
    // now comes from this second file.
    put("mail_service.json", R"({"default_sender":"robot@example.test"})");
    EXPECT_EQ(load_smtp_config().from_email, "robot@example.test");
}

TEST_F(SettingsFiles, ListsWithAnyBadElementReadAsEmpty) {
    // One bad element empties the whole list: the second text is a user without a salt, the third
    // a number in place of a user.
    for (const char* text : {"{}", R"([{"name":"A","email":"a@b","password_hash":"h"}])", "[1]", "null"}) {
        put("users.json", text);
        EXPECT_TRUE(load_users().empty()) << text;
    }
    // Objects and positional arrays may be mixed in one list, and codes are strings, so the
    // leading zero of "012345" survives.
    put("reset_codes.json", R"([{"email":"a@b","code":"012345","expires_at":9},["c@d","999999",1]])");
    EXPECT_EQ(load_reset_codes(), (std::vector<ResetCodeEntry>{{"a@b", "012345", 9}, {"c@d", "999999", 1}}));
}

TEST_F(SettingsFiles, UnknownKeysAreNotWrittenBack) {
    put("smtp.json", R"({"from_email":"me@x","keep":"no","enabled":false})");
    ASSERT_TRUE(save_smtp_config(load_smtp_config()));
    // The key "keep" is gone, and the password that was missing is now written as an empty string.
    EXPECT_EQ(get("smtp.json"), "{\n  \"from_email\": \"me@x\",\n  \"app_password\": \"\",\n  \"enabled\": false\n}");
}

TEST_F(SettingsFiles, OAuthClientComesFromTheEnvironmentOnlyWhenBothAreUsable) {
    put("oauth_client.json", R"({"client_id":"file-id","client_secret":"file-secret"})");
    // The environment counts only as a pair: if either value is unset, empty or, like the one with
    // byte 0xFF, not valid UTF-8, the id comes from the file. A single space is not trimmed and
    // counts as a value.
    const struct {
        std::optional<std::string> id, secret;
        std::string expected_id;
    } cases[] = {
        {"env-id", "env-secret", "env-id"},
        {"env-id", std::nullopt, "file-id"},
        {"env-id", "", "file-id"},
        {"", "env-secret", "file-id"},
        {"env-\xff", "env-secret", "file-id"},
        {" ", " ", " "},
    };
    for (const auto& c : cases) {
        // Both guards end with the loop body, so no row sees the variables of the one before.
        ScopedEnv id("QUARNO_GOOGLE_CLIENT_ID", c.id);
        ScopedEnv secret("QUARNO_GOOGLE_CLIENT_SECRET", c.secret);
        EXPECT_EQ(load_oauth_client().client_id, c.expected_id);
    }
    std::filesystem::remove(file("oauth_client.json"));
    EXPECT_EQ(load_oauth_client(), OAuthClientConfig{});
}

TEST_F(SettingsFiles, SecretsAreStoredProtectedAndHandWrittenOnesStillRead) {
    // The secrets below share the marker "7e3a", so one search per file shows whether any was
    // written in the clear.
    const std::string secret = "app-pass-7e3a";
    put("smtp.json", R"({"app_password":")" + secret + R"("})");
    EXPECT_EQ(load_smtp_config().app_password, secret);  // written in the clear by hand
    ASSERT_TRUE(save_smtp_config(load_smtp_config()));
    ASSERT_TRUE(save_oauth_client({"id", "client-7e3a"}));
    ASSERT_TRUE(save_auth_session({"google", "access-7e3a", "refresh-7e3a", 1, "g@x", "G", "https://p"}));
    ASSERT_TRUE(save_reset_codes({{"g@x", "7e3a00", 5}}));
    EXPECT_EQ(load_reset_codes().at(0).code, "7e3a00");
    for (const char* name : {"smtp.json", "oauth_client.json", "auth.json", "reset_codes.json"})
        EXPECT_EQ(get(name).find("7e3a"), std::string::npos) << name;
    const auto stored = nlohmann::json::parse(get("smtp.json"))["app_password"].get<std::string>();
    // Padded Base64 has a length that is a multiple of four.
    EXPECT_EQ(stored.size() % 4, 0u);
    EXPECT_EQ(load_smtp_config().app_password, secret);
    EXPECT_EQ(load_oauth_client().client_secret, "client-7e3a");
    EXPECT_EQ(load_auth_session()->refresh_token, "refresh-7e3a");

    // Another user's key cannot open it: the value stays as stored.
    quarno::testing::TempDir other;
    // Tried twice: before anything was sealed in the other folder, and again after protect_value()
    // has sealed something there. In both cases the stored text comes back unchanged instead of an
    // error, the same rule that lets handwritten secrets be read.
    EXPECT_EQ(unprotect_value(other.path(), stored), stored);
    ASSERT_TRUE(protect_value(other.path(), "x"));
    EXPECT_EQ(unprotect_value(other.path(), stored), stored);
    EXPECT_EQ(unprotect_value(dir(), "bm90IHNlYWxlZA=="), "bm90IHNlYWxlZA==");  // Base64, but not sealed
}

TEST_F(SettingsFiles, FolderKeyAndFilesArePrivateToTheUser) {
    std::filesystem::create_directories(dir());  // as the log or a saved scan would leave it
    // Starts from a folder others can read, so the test shows that saving tightens an existing
    // folder and not just a new one.
    std::filesystem::permissions(dir(), std::filesystem::perms(0755));
    ASSERT_TRUE(save_smtp_config({"me@x", "p", true}));
    auto mode = [](const std::filesystem::path& p) {
        // Zeroed first, so a failed stat gives mode 0 and the expectations below fail. The mask
        // leaves the permission bits and drops the file type.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir()), 0700u);
    EXPECT_EQ(mode(file(kKeyFileName)), 0600u);
    EXPECT_EQ(mode(file("smtp.json")), 0600u);
}

TEST_F(SettingsFiles, ClearingAMissingSessionDoesNothing) {
    // Nothing has been saved yet in this test, so there is no file to remove.
    clear_auth_session();
    ASSERT_TRUE(save_auth_session(kLocal));
    clear_auth_session();
    EXPECT_FALSE(std::filesystem::exists(file("auth.json")));
    EXPECT_FALSE(load_auth_session());
}

TEST_F(SettingsFiles, AnUnreadableUserListIsKeptAsideBeforeTheNextSave) {
    // The array breaks off after a comma, so the list cannot be parsed although it still names a
    // user.
    put("users.json", "[{\"name\":\"Old\",\"email\":\"old@x\",\"salt\":\"s\",\"password_hash\":\"h\"},");  // cut short
    const std::vector<LocalUser> fresh{{"New", "new@x", "s", "h"}};
    ASSERT_TRUE(save_users(fresh));
    EXPECT_EQ(load_users(), fresh);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        if (e.path().filename().string().starts_with("users.json.unreadable-")) {
            ++kept;
            EXPECT_NE(quarno::testing::read_text(e.path()).find("old@x"), std::string::npos);
        }
    EXPECT_EQ(kept, 1);
}

TEST_F(SettingsFiles, AFullDiskLeavesTheOldFileIntact) {
    const std::vector<LocalUser> before{{"A", "a@x", "s", "h"}};
    ASSERT_TRUE(save_users(before));
    const std::string old_text = get("users.json");
    // The hashes alone take 200 × 64 = 12800 bytes, well over the 4096 that DiskFull is given
    // below.
    std::vector<LocalUser> big(200, LocalUser{"B", "b@x", "s", std::string(64, 'a')});
    const auto r = [&] {
        quarno::testing::DiskFull full(4096);  // the write fails part-way
        return save_users(big);
    }();
    EXPECT_FALSE(r);
    EXPECT_EQ(get("users.json"), old_text);
    // The failed save must not leave its partly written temporary file behind either.
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

}  // namespace
}  // namespace quarno::account
