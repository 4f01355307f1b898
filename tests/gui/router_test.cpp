// The local API frame as a function: paths, headers, POST = GET, NUL refused.
#include <gmock/gmock.h>

#include "gui/api/embedded_assets.hpp"
#include "gui_fixture.hpp"

namespace quarno::gui {
namespace {

using namespace quarno::gui::testing;

// One row of the table: the URI asked and the answer it must get. content_type is a view, so a row
// must name text that outlives the table.
struct FrameCase {
    const char* uri;
    int status;
    std::string_view content_type;
    std::optional<std::string> body;  // checked when given
};

TEST(Router, AnswersEachPathWithItsStatusTypeAndBody) {
    TempAppData appdata;
    auto state = fake_state();
    const std::string page(embedded_page());
    // The rows fix how a path is matched: the host is ignored and the query is cut off first, but
    // case and a trailing slash count, so INDEX.HTML and /api/state/ both get 404. A %00 in any
    // parameter shown gives 400, even in the second one, as in a=1&b=x%00y.
    const std::vector<FrameCase> cases = {
        {"quarno://localhost/", 200, kTypeHtml, page},
        {"quarno://localhost", 200, kTypeHtml, page},
        {"quarno://localhost/index.html", 200, kTypeHtml, page},
        {"quarno://localhost/index.html?x=1", 200, kTypeHtml, page},
        {"quarno://other-host/index.html", 200, kTypeHtml, page},
        {"quarno://localhost/assets/Inter.ttf", 200, kTypeFont, std::string(embedded_font())},
        {"quarno://localhost/INDEX.HTML", 404, kTypeText, "Not Found"},
        {"quarno://localhost/api/state/", 404, kTypeText, "Not Found"},
        {"quarno://localhost/api/nothing-here?device=x", 404, kTypeText, "Not Found"},
        {"quarno://localhost/assets/inter.ttf", 404, kTypeText, "Not Found"},
        {"quarno://localhost/api/permissions/check", 200, kTypeJson,
         R"({"full_disk_access":true,"is_admin":true,"os":"other"})"},
        {"quarno://localhost/api/elevate", 400, kTypeJsonError, R"({"error":"Disponível apenas no macOS"})"},
        {"quarno://localhost/api/open-fda?x=1", 400, kTypeJsonError, R"({"error":"Disponível apenas no macOS"})"},
        {"quarno://localhost/api/notifications", 200, kTypeJson, R"({"items":[]})"},
        {"quarno://localhost/api/notifications?device=%00", 400, kTypeJsonError, R"({"error":"Parâmetro inválido"})"},
        {"quarno://localhost/api/open-support?a=1&b=x%00y", 400, kTypeJsonError, std::nullopt},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.uri);
        // Each row runs once as GET with an empty body and once as POST with a JSON body, against
        // one expectation, so neither method nor body may alter these answers.
        for (const char* method : {"GET", "POST"}) {
            const ProtocolResponse r = call(*state, c.uri, method == std::string_view("POST") ? "{\"x\":1}" : "", method);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.content_type(), c.content_type);
            if (c.body) { EXPECT_EQ(r.body, *c.body); }
            // Exactly the two headers on every answer, errors included.
            EXPECT_THAT(r.headers, ::testing::UnorderedElementsAre(
                                       ::testing::Pair("Content-Type", std::string(c.content_type)),
                                       ::testing::Pair("Access-Control-Allow-Origin", "*")));
        }
    }
}

TEST(Router, EmbedsThePageAndTheWholeVariableFont) {
    EXPECT_THAT(std::string(embedded_page()), ::testing::HasSubstr("<html"));
    const std::string_view font = embedded_font();
    // The floor tells a full font from an empty or cut-down one. The signature below needs its
    // explicit length of 4, because it starts with a NUL and would otherwise make an empty view.
    ASSERT_GT(font.size(), 100'000u);
    // A TrueType font with a variation table: one file serves weights 100-900.
    EXPECT_EQ(font.substr(0, 4), std::string_view("\0\1\0\0", 4));
    EXPECT_NE(font.find("fvar"), std::string_view::npos);
}

// EXPECT_DEATH runs the second add in a child process and matches its error output. The first add
// runs outside it and must succeed.
TEST(RouterDeathTest, TwoGroupsClaimingOnePathStopAtStart) {
    RouteTable t;
    const Handler h = [](const ProtocolRequest&, const QueryMap&, GuiState&) { return not_found(); };
    t.add("/api/x", h);
    EXPECT_DEATH(t.add("/api/x", h), "route registered twice");
}

}  // namespace
}  // namespace quarno::gui
