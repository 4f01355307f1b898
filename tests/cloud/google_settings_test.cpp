/*
 * Checks how Google endpoints are settled and how strings bound for Drive or rclone are checked or
 * escaped. Settings are loaded from a path and read back both as plain fields and as the full URLs
 * built from them, so a host override has to show up in its URL. A rejected value costs only its
 * own key: the default stays and the other keys still apply. The name and size helpers are pure
 * calls, tested on literals.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/google_settings.hpp"
#include "cloud/names.hpp"

namespace quarno::cloud {
namespace {

TEST(GoogleSettings, DefaultsAreGooglesOwnHosts) {
    const auto s = load_google_settings("/nonexistent/google.json");
    EXPECT_EQ(s.authorization_url(), "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(s.token_url(), "https://oauth2.googleapis.com/token");
    EXPECT_EQ(s.userinfo_url(), "https://www.googleapis.com/oauth2/v2/userinfo");
    EXPECT_EQ(s.files_url(), "https://www.googleapis.com/drive/v3/files");
    EXPECT_EQ(s.upload_url(), "https://www.googleapis.com/upload/drive/v3/files");
}

TEST(GoogleSettings, FileMovesHostsAndRefusesUnsafeValues) {
    // The process id keeps test processes running at once from overwriting each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("google_settings_" + std::to_string(::getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << R"({"token_host":"127.0.0.1:8443","drive_host":"evil.com/x?","upload_host":"user@h",
        "auth_host":"-x","userinfo_host":"localhost:99999","connect_timeout_secs":3,"low_speed_secs":"9",
        "retry_wait_ms":20,"retry_max_wait_secs":0})";
    const auto s = load_google_settings(path);
    std::filesystem::remove(path);
    EXPECT_EQ(s.token_url(), "https://127.0.0.1:8443/token");
    EXPECT_EQ(s.drive_host, "www.googleapis.com");
    EXPECT_EQ(s.upload_host, "www.googleapis.com");
    EXPECT_EQ(s.auth_host, "accounts.google.com");
    // Port 99999 is above 65535, so the whole host value is dropped, not just its port.
    EXPECT_EQ(s.userinfo_host, "www.googleapis.com");
    EXPECT_EQ(s.connect_timeout_secs, 3u);
    // The value was the string "9", not a number, so the default stands.
    EXPECT_EQ(s.low_speed_secs, GoogleSettings{}.low_speed_secs);
    EXPECT_EQ(s.retry_wait_ms, 20u);
    EXPECT_EQ(s.retry_max_wait_secs, GoogleSettings{}.retry_max_wait_secs);
}

TEST(DriveNames, QueryLiteralIdsRemotesAndSizes) {
    EXPECT_EQ(drive_query_literal("it's"), "it\\'s");
    EXPECT_EQ(drive_query_literal("a\\b"), "a\\\\b");
    // Two characters become four: the backslash is doubled and the quote gets its own. Escaping
    // the quote first and then doubling backslashes would give five.
    EXPECT_EQ(drive_query_literal("\\'"), "\\\\\\'");
    EXPECT_EQ(upload_name("a/b\\c.txt"), "a_b\\c.txt");

    for (const char* ok : {"1AbC-_9", "root"}) EXPECT_TRUE(is_drive_id(ok)) << ok;
    for (const char* bad : {"", "../x", "a b", "a?b", "a/b", "é"}) EXPECT_FALSE(is_drive_id(bad)) << bad;

    // What rclone takes as a remote name, blanks inside included; never an
    // option, a path or a name rclone itself refuses.
    for (const char* ok : {"gdrive", "my.remote-1_x", "Meu Drive", "a - b"}) EXPECT_TRUE(is_plain_remote_name(ok)) << ok;
    for (const char* bad : {"", "-x", "--config", "- x", " a", "a ", " ", "/etc", "a:b", "../r", "C:\\x", "a\tb", "ç"})
        EXPECT_FALSE(is_plain_remote_name(bad)) << bad;

    EXPECT_EQ(parse_drive_size("123"), 123u);
    EXPECT_EQ(parse_drive_size("+7"), 7u);
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold.
    for (const char* bad : {"", "+", "-1", "1e3", "18446744073709551616", " 1"})
        EXPECT_EQ(parse_drive_size(bad), kUnknownDriveSize) << bad;
}

}  // namespace
}  // namespace quarno::cloud
