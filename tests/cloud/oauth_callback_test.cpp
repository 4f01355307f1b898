// The sign-in pieces that need no connection: PKCE, the state check on the
// redirect, and the token lifetime rule.
#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "cloud/oauth_callback.hpp"

namespace quarno::cloud {
namespace {

TEST(OAuthPkce, ChallengeIsTheS256OfTheVerifierAndPairsDiffer) {
    const auto a = make_pkce();
    const auto b = make_pkce();
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_NE(a.verifier, b.verifier);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(a.verifier.data()), a.verifier.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    EXPECT_EQ(a.challenge, b64);
    std::set<std::string> states;
    for (int i = 0; i < 50; ++i) states.insert(random_state());
    EXPECT_EQ(states.size(), 50u);
    EXPECT_EQ(random_state().size(), 32u);
}

TEST(OAuthCallback, OnlyOurRedirectIsAccepted) {
    using K = CallbackVerdict::Kind;
    const std::string st = "S7ate-_x";
    struct Case {
        std::string line;
        K kind;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"GET /callback?code=4%2Fabc&state=S7ate-_x HTTP/1.1\r\n", K::Code, "4/abc"},
        {"GET /callback?state=S7ate-_x&scope=a+b&code=x+y%20z HTTP/1.1", K::Code, "x y z"},
        {"GET /callback?code=&state=S7ate-_x HTTP/1.1", K::Code, ""},
        {"GET /callback?code=one&code=two&state=S7ate-_x HTTP/1.1", K::Code, "one"},
        {"GET /callback?error=access_denied&state=S7ate-_x HTTP/1.1", K::NoCode, ""},
        // Not ours: wrong or missing state, another path or method, garbage.
        {"GET /callback?code=abc&state=other HTTP/1.1", K::Refused, ""},
        {"GET /callback?code=abc&state=S7ate-_ HTTP/1.1", K::Refused, ""},
        {"GET /callback?code=abc HTTP/1.1", K::Refused, ""},
        {"GET /callback?code=abc&state= HTTP/1.1", K::Refused, ""},
        {"GET /favicon.ico HTTP/1.1", K::Refused, ""},
        {"GET /callbackx?code=abc&state=S7ate-_x HTTP/1.1", K::Refused, ""},
        {"POST /callback?code=abc&state=S7ate-_x HTTP/1.1", K::Refused, ""},
        {"", K::Refused, ""},
        {"\x16\x03\x01\x02", K::Refused, ""},
    };
    for (const auto& c : cases) {
        const auto v = read_callback_line(c.line, st);
        EXPECT_EQ(v.kind, c.kind) << c.line;
        EXPECT_EQ(v.code, c.code) << c.line;
    }
    // An empty expected state never matches (a sign-in always has one).
    EXPECT_EQ(read_callback_line("GET /callback?code=a&state= HTTP/1.1", "").kind, K::Refused);
}

TEST(OAuthTokens, LifetimeRule) {
    struct Case {
        const char* answer;
        std::uint64_t secs;
    };
    const std::vector<Case> cases = {
        {R"({"expires_in":3599})", 3539}, {R"({"expires_in":30})", 0},     {R"({"expires_in":60})", 0},
        {R"({"expires_in":61})", 1},      {R"({})", 3540},                  {R"({"expires_in":-5})", 3540},
        {R"({"expires_in":"3599"})", 3540}, {R"({"expires_in":12.5})", 3540}, {R"([1])", 3540},
    };
    for (const auto& c : cases) EXPECT_EQ(token_lifetime(nlohmann::json::parse(c.answer)), c.secs) << c.answer;
}

}  // namespace
}  // namespace quarno::cloud
