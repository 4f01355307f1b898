// The bell, clipboard, image picker, support and permission endpoints.
#include <gmock/gmock.h>

#include <fstream>

#include "gui/api/log_tail.hpp"
#include "applog/app_log.hpp"
#include "gui_fixture.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;
using ::testing::ElementsAre;

// Drives small GUI endpoints against fake desktop services and compares their answers. The
// notification tests put bytes straight into the log file and read them back, newest first,
// through items_of or newest_log_lines. The picker tests keep the answer callback open and fire
// the stored dialog reply or timer by hand, which lets them choose the order of events. The
// clipboard test also reads the application log to see what the calls left there.
void write_file(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Both ends are included: numbered_lines(1, 3) gives three lines, each closed by a line feed.
std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "[" + std::to_string(i) + "] linha " + std::to_string(i) + "\n";
    return s;
}

Json items_of(GuiState& state) {
    // A wrong status is recorded but does not stop the helper; if the body then has no items, at()
    // throws and the test fails there.
    const ProtocolResponse r = call(state, "/api/notifications");
    EXPECT_EQ(r.status, 200);
    return Json::parse(r.body).at("items");
}

TEST(Notifications, NewestTwentyLinesNewestFirst) {
    TempAppData appdata;
    auto state = fake_state();
    EXPECT_EQ(items_of(*state), Json::array());  // no log yet

    write_file(applog::app_log_path(), numbered_lines(1, 3));
    EXPECT_EQ(items_of(*state), (Json{"[3] linha 3", "[2] linha 2", "[1] linha 1"}));

    write_file(applog::app_log_path(), numbered_lines(1, 25));
    const Json items = items_of(*state);
    // 25 lines cut to the newest 20 leave 25 down to 6, because 25 - 20 + 1 = 6.
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items.front(), "[25] linha 25");
    EXPECT_EQ(items.back(), "[6] linha 6");

    // CR LF endings, empty lines inside, no final line feed.
    write_file(applog::app_log_path(), "[1] a\r\n\n[2] b\r\n[3] c");
    // The empty line between [1] and [2] stays as an entry of its own, and [3] counts although no
    // line feed ends it.
    EXPECT_EQ(items_of(*state), (Json{"[3] c", "[2] b", "", "[1] a"}));
}

TEST(Notifications, OneUndecodableByteSpoilsOnlyItsOwnLine) {
    TempAppData appdata;
    auto state = fake_state();
    // 0xFF never occurs in valid UTF-8. It comes back as U+FFFD, the bytes EF BF BD, while the
    // rest of that line is kept.
    write_file(applog::app_log_path(), "[1] antes\n[2] Recuperado foto\xff.jpg\n[3] depois\n");
    EXPECT_EQ(items_of(*state), (Json{"[3] depois", "[2] Recuperado foto\xEF\xBF\xBD.jpg", "[1] antes"}));
}

TEST(Notifications, ALoggedLineFeedStaysOneEntry) {
    TempAppData appdata;
    auto state = fake_state();
    // The second half has the shape of a log entry. The line feed turns into a blank, so that half
    // cannot show up as an entry of its own.
    applog::app_log("Erro: nome\n[0] forjado");
    const Json items = items_of(*state);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_THAT(items[0].get<std::string>(), ::testing::EndsWith("] Erro: nome [0] forjado"));
}

TEST(Notifications, ReadsOnlyTheTailOfABigLog) {
    TempAppData appdata;
    // Lines longer than a read chunk, and a first line far bigger than the cap
    // of what is read: the newest lines still come back whole.
    const std::string long_line(100'000, 'x');
    std::string log = std::string(5'000'000, 'y') + "\n";
    // Thirty lines of about 100 kB add some 3 MB behind the 5 MB first line. The newest twenty are
    // therefore numbers 29 down to 10.
    for (int i = 0; i < 30; ++i) log += std::to_string(i) + long_line + "\n";
    write_file(applog::app_log_path(), log);
    const std::vector<std::string> lines = newest_log_lines(applog::app_log_path(), 20);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "29" + long_line);
    EXPECT_EQ(lines.back(), "10" + long_line);
    // Fewer whole lines than asked and a first line past the cap: it is left out.
    const std::vector<std::string> few = newest_log_lines(applog::app_log_path(), 100);
    EXPECT_EQ(few.size(), 30u);
    EXPECT_EQ(few.back(), "0" + long_line);
}

TEST(Clipboard, AnswersTheTextOrTheErrorAndLogsBoth) {
    TempAppData appdata;
    auto services = std::make_shared<FakeServices>();
    auto state = fake_state(services);
    services->clipboard = std::string("olá \"mundo\"\n");
    EXPECT_EQ(call(*state, "/api/clipboard").body, R"({"ok":true,"text":"olá \"mundo\"\n"})");
    services->clipboard = fail("sem dono");
    const ProtocolResponse r = call(*state, "/api/clipboard");
    // A clipboard failure still answers 200, so the page has to look at ok to tell the two cases
    // apart.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"error":"sem dono","ok":false})");
    const std::vector<std::string> log = newest_log_lines(applog::app_log_path(), 10);
    // Two calls leave two lines each, newest first, so log[3] and log[2] belong to the first call.
    // The length counts bytes: 4 for olá, 1 for the blank, 7 for the quoted word and 1 for the
    // line feed make 13.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_THAT(log[3], ::testing::EndsWith("] API /api/clipboard"));
    EXPECT_THAT(log[2], ::testing::EndsWith("] API /api/clipboard ok len=13"));
    EXPECT_THAT(log[0], ::testing::EndsWith("] API /api/clipboard erro: sem dono"));
}

// Runs the picker through the scheme's entry and keeps what it answers.
struct PendingPick {
    // A vector instead of a single value, so that a second answer to the same request would be
    // noticed.
    std::vector<ProtocolResponse> answers;
    explicit PendingPick(GuiState& state) {
        // The callback holds a pointer to this object, which must therefore stay in place for as
        // long as an answer may still arrive.
        dispatch_protocol_request({"GET", "quarno://localhost/api/pick-image", ""}, state,
                                  [this](ProtocolResponse r) { answers.push_back(std::move(r)); });
    }
};

TEST(PickImage, AnswersWhenTheDialogClosesNeverBefore) {
    auto services = std::make_shared<FakeServices>();
    auto state = fake_state(services);

    PendingPick chosen(*state);
    ASSERT_EQ(services->posted_dialogs.size(), 1u);
    EXPECT_TRUE(chosen.answers.empty());  // the handler returned without an answer
    const FileDialogRequest& req = services->posted_dialogs.front();
    EXPECT_EQ(req.title, "Selecione uma imagem de disco (.img / .dmg raw)");
    EXPECT_TRUE(req.filters.empty());
    ASSERT_EQ(services->timers.size(), 1u);
    EXPECT_EQ(services->timers.front().first, std::chrono::seconds(300));

    // While it waits, other requests are answered.
    EXPECT_EQ(call(*state, "/api/permissions/check").status, 200);

    req.reply(std::string("/imgs/disco \xff.img"));
    ASSERT_EQ(chosen.answers.size(), 1u);
    // The literal is split because escapes such as \xEF are not read inside a raw string.
    EXPECT_EQ(chosen.answers[0].body, R"({"path":"/imgs/disco )" "\xEF\xBF\xBD" R"(.img"})");
    services->timers.front().second();  // the limit passing later changes nothing
    EXPECT_EQ(chosen.answers.size(), 1u);
}

TEST(PickImage, CancelTimeLimitAndAGoneLoopAnswerNull) {
    auto services = std::make_shared<FakeServices>();
    auto state = fake_state(services);

    PendingPick cancelled(*state);
    services->posted_dialogs.back().reply(std::nullopt);
    ASSERT_EQ(cancelled.answers.size(), 1u);
    EXPECT_EQ(cancelled.answers[0].body, R"({"path":null})");

    PendingPick ignored(*state);
    // back() is the timer of the request just made; the cancelled request came before it.
    services->timers.back().second();  // five minutes pass
    ASSERT_EQ(ignored.answers.size(), 1u);
    EXPECT_EQ(ignored.answers[0].body, R"({"path":null})");
    services->posted_dialogs.back().reply(std::string("/late.img"));  // dropped
    EXPECT_EQ(ignored.answers.size(), 1u);

    // Without a loop neither a dialog nor a timer could answer later, so the null has to come
    // during the request itself.
    services->loop_alive = false;
    PendingPick gone(*state);
    ASSERT_EQ(gone.answers.size(), 1u);
    EXPECT_EQ(gone.answers[0].body, R"({"path":null})");
}

TEST(OpenSupport, HandsTheSupportLinkToTheBrowser) {
    auto services = std::make_shared<FakeServices>();
    auto state = fake_state(services);
    EXPECT_EQ(call(*state, "/api/open-support").body, R"({"ok":true})");
    ASSERT_EQ(services->opened_urls.size(), 1u);
    EXPECT_THAT(services->opened_urls[0], ::testing::StartsWith("https://"));
}

}  // namespace
}  // namespace quarno::gui
