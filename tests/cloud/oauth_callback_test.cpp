// The browser's side of the sign-in: PKCE, the state check on the redirect,
// the wait for it beside idle connections, and the token lifetime rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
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

// A client socket connected to the listener's port.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

void send_text(int fd, const std::string& text) {
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the server sent before closing (the client stops reading at the end).
std::string read_answer(int fd) {
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Silent connections, more of them than the listener holds, one that sent
// half a line, and a stranger with a wrong state: none of them holds the
// redirect back, though each may wait far longer than the redirect takes
// (a minute here, so that a redirect held back cannot pass for a slow one).
TEST(OAuthCallback, IdleConnectionsDoNotHoldTheRedirectBack) {
    using namespace std::chrono;
    auto listener = platform::LoopbackListener::open();
    ASSERT_TRUE(listener);
    const std::string state = "st4te";
    const auto start = steady_clock::now();
    auto waited = std::async(std::launch::async, [&] {
        return wait_for_redirect(*listener, state, "HTTP/1.1 200 OK\r\n\r\nok", start + minutes(3), seconds(60));
    });
    std::vector<int> idle;
    for (std::size_t i = 0; i < platform::LoopbackListener::kMostWaiting + 4; ++i) idle.push_back(connect_to(listener->port()));
    const int half = connect_to(listener->port());
    send_text(half, "GET /callback?code=not-yet");
    const int stranger = connect_to(listener->port());
    send_text(stranger, "GET /callback?code=x&state=other HTTP/1.1\r\n");
    EXPECT_EQ(read_answer(stranger).substr(0, 12), "HTTP/1.1 400");
    const auto redirected = steady_clock::now();
    const int browser = connect_to(listener->port());
    send_text(browser, "GET /callback?code=4%2Fok&state=st4te HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(read_answer(browser), "HTTP/1.1 200 OK\r\n\r\nok");
    const auto code = waited.get();
    EXPECT_LT(steady_clock::now() - redirected, seconds(20));
    ASSERT_TRUE(code);
    ASSERT_TRUE(*code);
    EXPECT_EQ(**code, "4/ok");
    for (int fd : idle) ::close(fd);
    ::close(half);
    ::close(stranger);
    ::close(browser);
}

// A connection that never finishes its line is refused at its own limit, long
// before the sign-in's (the gap is wide, for a busy machine).
TEST(OAuthCallback, ASilentConnectionIsRefusedAtItsOwnLimit) {
    using namespace std::chrono;
    auto listener = platform::LoopbackListener::open();
    ASSERT_TRUE(listener);
    const auto start = steady_clock::now();
    auto waited = std::async(std::launch::async, [&] {
        return wait_for_redirect(*listener, "s", "HTTP/1.1 200 OK\r\n\r\n", start + milliseconds(6000),
                                 milliseconds(200));
    });
    const int silent = connect_to(listener->port());
    EXPECT_EQ(read_answer(silent).substr(0, 12), "HTTP/1.1 400");
    EXPECT_LT(steady_clock::now() - start, milliseconds(4000));
    const auto code = waited.get();
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), "Tempo esgotado aguardando o retorno do login Google no navegador.");
    ::close(silent);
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
