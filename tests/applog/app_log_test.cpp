// The application log's lines and the UTC clock text.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "applog/app_log.hpp"
#include "support/temp_appdata.hpp"

namespace quarno::applog {
namespace {

using quarno::testing::TempAppData;
namespace stdfs = std::filesystem;
using std::chrono::system_clock;

// Counts seconds from the Unix epoch and accepts negative values, which the cases below use for
// times before 1970.
system_clock::time_point at(std::int64_t secs) { return system_clock::time_point(std::chrono::seconds(secs)); }

// Binary mode keeps line ends as stored, so the comparison sees exact bytes. A file that cannot be
// opened yields an empty string.
std::string read_all(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AppLog, LineFormat) {
    struct Case { std::int64_t secs; const char* message; const char* line; };
    // A time before the epoch is written as 0. Each CR or LF becomes one space, so "\r\n" leaves
    // two, and an empty message still gets its line.
    for (const Case& c : std::vector<Case>{
             {1700000000, "Menu edit-copy", "[1700000000] Menu edit-copy\n"},
             {5, "", "[5] \n"},
             {-86400, "antes", "[0] antes\n"},
             // A value holding line breaks cannot forge a line of its own.
             {7, "arquivo\n[9] falso\r\nfim", "[7] arquivo [9] falso  fim\n"},
         }) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(applog::app_log_line(c.message, at(c.secs)), c.line);
    }
}

TEST(AppLog, CreatesTheFolderAndAppendsOneLinePerCall) {
    TempAppData appdata;
    EXPECT_EQ(applog::app_log_path(), appdata.app_dir() / "quarno_app.log");
    // If the folder already existed, the test would prove nothing about app_log creating it.
    ASSERT_FALSE(stdfs::exists(appdata.app_dir()));
    applog::app_log("primeira");
    applog::app_log("segunda ç");
    const std::string text = read_all(applog::app_log_path());
    // MatchesRegex has to match the whole text, so a third line or a missing final LF fails.
    EXPECT_THAT(text, ::testing::MatchesRegex(R"(\[[0-9]+\] primeira
\[[0-9]+\] segunda ç
)"));
}

TEST(AppLog, AnUnwritableFolderLosesTheLineQuietly) {
    TempAppData appdata;
    // The temporary stream closes at the end of this statement, so a plain file already occupies
    // the folder's path when app_log runs.
    std::ofstream(appdata.app_dir().string()) << "a file where the folder should be";
    applog::app_log("perdida");  // must neither throw nor crash
    EXPECT_FALSE(stdfs::is_directory(appdata.app_dir()));
}

TEST(AppLog, ClockIsUtcHoursAndMinutes) {
    struct Case { std::int64_t secs; const char* text; };
    // Seconds are dropped, not rounded: 359 gives 00:05. 1700000000 is 80000 seconds into its day,
    // hence 22:13. A time before the epoch gives 00:00, not 23:59.
    for (const Case& c : std::vector<Case>{{5 * 60 + 59, "00:05"},
                                           {23 * 3600 + 59 * 60 + 59, "23:59"},
                                           {1700000000, "22:13"},
                                           {86400 * 3 + 3600, "01:00"},
                                           {-1, "00:00"}}) {
        EXPECT_EQ(applog::clock_hhmm_at(at(c.secs)), c.text) << c.secs;
    }
    EXPECT_THAT(applog::clock_hhmm(), ::testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]"));
}

}  // namespace
}  // namespace quarno::applog
