// The sign-in sessions the desktop starts with.
#include <gtest/gtest.h>

#include "account/settings_files.hpp"
#include "gui/api/sessions.hpp"
#include "gui_fixture.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;

// Saves sign-in and drive sessions to disk, loads them back through load_auth_state and checks
// which e-mail each one ends up with. The test is a table: every row names up to two sessions to
// save and the two addresses expected afterwards. session() builds the saved values and gives an
// access token to google sessions only.
AuthSession session(const char* provider, const char* email) {
    AuthSession s;
    s.provider = provider;
    s.email = email;
    s.name = "Ana";
    if (std::string_view(provider) == "google") s.access_token = "tok";
    return s;
}

TEST(Sessions, DriveFallsBackToAGoogleSignInOnly) {
    struct Case {
        const char* what;
        std::optional<AuthSession> auth, drive;
        std::optional<std::string> expect_session, expect_drive;  // e-mails
    };
    const std::vector<Case> cases = {
        {"no files", {}, {}, {}, {}},
        {"google sign-in, no drive file", session("google", "g@x"), {}, "g@x", "g@x"},
        {"local sign-in, no drive file", session("local", "l@x"), {}, "l@x", {}},
        {"own drive session wins", session("google", "g@x"), session("google", "d@x"), "g@x", "d@x"},
        {"drive without sign-in", {}, session("google", "d@x"), {}, "d@x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop so that a session saved for one row is not there for the next.
        TempAppData appdata;
        if (c.auth) { ASSERT_TRUE(account::save_auth_session(*c.auth)); }
        if (c.drive) { ASSERT_TRUE(account::save_drive_session(*c.drive)); }
        const std::shared_ptr<AuthState> auth = load_auth_state();
        // Absent sessions become nullopt, so a missing session and a wrong address both fail the
        // comparison.
        EXPECT_EQ(auth->session ? std::optional(auth->session->email) : std::nullopt, c.expect_session);
        EXPECT_EQ(auth->drive_session ? std::optional(auth->drive_session->email) : std::nullopt, c.expect_drive);
        EXPECT_FALSE(auth->error);
        EXPECT_FALSE(auth->logging_in);
    }
}

}  // namespace
}  // namespace quarno::gui
