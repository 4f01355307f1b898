/*
 * Makes the one-time values of a Google sign-in and picks its redirect out of whatever reaches the
 * loopback listener. make_pkce and random_state both draw on random_base64url. wait_for_redirect
 * passes each request line to read_callback_line and loops until a verdict other than Refused, an
 * error or the deadline ends it. The state given to the wait must be the one sent in the
 * authorization request, or the real redirect is refused too.
 */
#include "cloud/oauth_callback.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

namespace quarno::cloud {
namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
    // The encoded length counts the terminating NUL, so 32 bytes ask for 44 characters and the
    // resize cuts the string back to 43.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

std::string random_base64url(std::size_t bytes) {
    if (sodium_init() < 0) std::abort();  // no random source: nothing here can be made safely
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return base64url(raw.data(), raw.size());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a form value: "+" is a blank, "%XY" a byte; a stray "%" stays.
std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the byte "/"; a malformed escape such as "%G1" misses
            // this branch and is copied as it stands.
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

constexpr std::size_t kRequestLineCap = 8192;

const std::string kRefusal =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// sodium_memcmp needs equal lengths, so the sizes are compared first. An empty expected state
// matches nothing, not even an empty "state=".
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

PkcePair make_pkce() {
    PkcePair pair;
    pair.verifier = random_base64url(32);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    // The hash covers the 43 text characters of the verifier, not the 32 raw bytes, because the
    // server recomputes it from the text it receives.
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(pair.verifier.data()),
                       pair.verifier.size());
    pair.challenge = base64url(digest.data(), digest.size());
    return pair;
}

std::string random_state() { return random_base64url(24); }

CallbackVerdict read_callback_line(std::string_view line, std::string_view expected_state) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    const auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || line.substr(0, sp1) != "GET") return {};
    auto rest = line.substr(sp1 + 1);
    const auto sp2 = rest.find(' ');
    const auto target = rest.substr(0, sp2);
    const auto qmark = target.find('?');
    // Without a "?" the whole target is compared, so a bare "/callback" passes here and is refused
    // further down for its missing state.
    if (target.substr(0, qmark) != "/callback") return {};

    std::optional<std::string> code;
    std::optional<std::string> state;
    auto query = qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);
    while (true) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        if (!code && piece.starts_with("code=")) code = form_decode(piece.substr(5));
        if (!state && piece.starts_with("state=")) state = form_decode(piece.substr(6));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // State is judged before code, so a request without the right state cannot end the sign-in as
    // NoCode.
    if (!state || !same_secret(*state, expected_state)) return {};
    if (!code) return {CallbackVerdict::Kind::NoCode, {}};
    return {CallbackVerdict::Kind::Code, std::move(*code)};
}

Result<std::optional<std::string>> wait_for_redirect(platform::LoopbackListener& listener, std::string_view state,
                                                     const std::string& answer,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::chrono::milliseconds read_limit) {
    for (;;) {
        auto request = listener.next_request(kRequestLineCap, read_limit, deadline);
        if (!request) {
            if (request.error().message() == platform::kTimedOut)
                return fail("Tempo esgotado aguardando o retorno do login Google no navegador.");
            return std::unexpected(std::move(request.error()).context("Falha ao receber callback OAuth"));
        }
        // A request that came without a line counts as Refused, so it is answered and the wait
        // goes on.
        const auto verdict =
            request->line ? read_callback_line(*request->line, state) : CallbackVerdict{};
        if (verdict.kind == CallbackVerdict::Kind::Refused) {
            static_cast<void>(request->connection.answer_and_close(kRefusal));
            continue;
        }
        // A failed write is ignored: the verdict is already in hand and does not depend on the
        // page reaching the browser.
        static_cast<void>(request->connection.answer_and_close(answer));
        if (verdict.kind == CallbackVerdict::Kind::NoCode) return std::optional<std::string>();
        return std::optional<std::string>(verdict.code);
    }
}

std::uint64_t token_lifetime(const nlohmann::json& answer) {
    if (answer.is_object()) {
        const auto it = answer.find("expires_in");
        if (it != answer.end() && it->is_number_unsigned()) {
            const auto secs = it->get<std::uint64_t>();
            // 3600 becomes 3540; 60 or less becomes 0, since the unsigned subtraction would
            // otherwise wrap to a huge lifetime.
            return secs > 60 ? secs - 60 : 0;
        }
    }
    return 3540;
}

}  // namespace quarno::cloud
