// Where the application data lives.
#include <gtest/gtest.h>

#include "engine/history/config_dir.hpp"
#include "engine/extract_fixtures.hpp"

namespace quarno::engine {
namespace {

using enginefiles_test::ScopedEnv;
using AppData = ConfigEnv::AppData;
namespace stdfs = std::filesystem;

// Pins where the application's folder, named Quarno, is placed. One test hands config_dir_for a
// made-up ConfigEnv, so Windows and non-Unicode cases can be tried on one machine; the other sets
// real environment variables and calls config_dir. Both walk a table of cases and compare the
// resulting paths.
struct DirCase {
    const char* what;
    ConfigEnv env;
    stdfs::path expected;
};

TEST(ConfigDir, AppDataFirstThenThePlatformsOwnPlace) {
    // The last flag decides whether XDG and HOME count: with false, both are given and the answer
    // is still ./Quarno. A set but empty APPDATA wins over them and leaves plain Quarno, which as
    // a path does not compare equal to ./Quarno.
    const std::vector<DirCase> cases = {
        {"APPDATA set", {AppData::Set, "/u/AppData/Roaming", "/xdg", "/home/u", true}, "/u/AppData/Roaming/Quarno"},
        {"APPDATA set, Windows", {AppData::Set, "C:\\Users\\João\\AppData", {}, {}, false},
         stdfs::path("C:\\Users\\João\\AppData") / "Quarno"},
        {"APPDATA empty", {AppData::Set, "", "/xdg", "/home/u", true}, "Quarno"},
        {"APPDATA not Unicode", {AppData::NotUnicode, "", "/xdg", "/home/u", true}, "./Quarno"},
        {"no APPDATA on Windows", {AppData::Unset, "", "/xdg", "/home/u", false}, "./Quarno"},
        {"no APPDATA, XDG_CONFIG_HOME", {AppData::Unset, "", "/xdg", "/home/u", true}, "/xdg/Quarno"},
        {"relative XDG_CONFIG_HOME is ignored", {AppData::Unset, "", "rel/cfg", "/home/u", true},
         "/home/u/.config/Quarno"},
        {"empty XDG_CONFIG_HOME is ignored", {AppData::Unset, "", "", "/home/u", true}, "/home/u/.config/Quarno"},
        {"nothing known", {AppData::Unset, "", {}, {}, true}, "./Quarno"},
    };
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(config_dir_for(c.env), c.expected);
    }
}

TEST(ConfigDir, ReadsThisProcesssEnvironment) {
    struct EnvCase {
        const char* what;
        std::optional<std::string> appdata, xdg, home;
        stdfs::path expected;
    };
    // Bytes that are not UTF-8 act differently by variable: in APPDATA they end the search at
    // ./Quarno, in XDG_CONFIG_HOME they pass it on to HOME.
    const std::vector<EnvCase> cases = {
        {"APPDATA", "/data/ação", "/xdg", "/home/u", "/data/ação/Quarno"},
        {"empty APPDATA", "", "/xdg", "/home/u", "Quarno"},
        {"APPDATA not UTF-8", "/data/\xff", "/xdg", "/home/u", "./Quarno"},
        {"no APPDATA", std::nullopt, "/xdg", "/home/u", "/xdg/Quarno"},
        {"XDG not UTF-8", std::nullopt, "/x\xfe", "/home/u", "/home/u/.config/Quarno"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, "./Quarno"},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Named objects, so the settings last until config_dir has run.
        ScopedEnv appdata("APPDATA", c.appdata), xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(config_dir(), c.expected);
    }
}

}  // namespace
}  // namespace quarno::engine
