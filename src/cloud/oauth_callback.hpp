#pragma once
// The browser's side of the Google sign-in: the PKCE pair and the state that
// bind the browser's redirect to this sign-in, the reading of the redirect's
// request line and the wait for it on the loopback listener, and the
// lifetime of a token answer.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/loopback.hpp"

namespace quarno::cloud {

struct PkcePair {
    std::string verifier;   // 43 characters of base64url
    std::string challenge;  // base64url(SHA-256(verifier)), no padding
};

// A fresh verifier and its S256 challenge from the system's random source.
PkcePair make_pkce();

// 32 base64url characters from the system's random source.
std::string random_state();

// What one request to the loopback listener amounts to.
struct CallbackVerdict {
    enum class Kind {
        Code,     // our redirect, with a code: exchange it
        NoCode,   // our redirect without a code (the user refused): the sign-in ends
        Refused,  // not our redirect (another path, method or state): answer 400, keep waiting
    };
    Kind kind = Kind::Refused;
    std::string code;
};

// Reads a request line such as "GET /callback?code=…&state=… HTTP/1.1". Only
// a GET of exactly "/callback" whose `state` equals `expected_state` (compared
// in constant time) belongs to this sign-in; its first "code=" piece gives the
// code, form-decoded ("+" is a blank), an empty code still counting as one.
CallbackVerdict read_callback_line(std::string_view line, std::string_view expected_state);

// Waits on `listener` for the browser's redirect. Connections are served side
// by side, each given `read_limit` to send its request line, so idle ones
// cannot hold the redirect back. Requests that are not ours (another path, a
// wrong state, a stray or silent client) get 400 and the wait goes on; ours
// gets `answer` (a whole HTTP response). Gives the code, or nullopt when the
// user refused; fails at `deadline` with the sign-in's time-out message.
Result<std::optional<std::string>> wait_for_redirect(platform::LoopbackListener& listener, std::string_view state,
                                                     const std::string& answer,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::chrono::milliseconds read_limit);

// Seconds a token stays usable: `expires_in` − 60, never below 0, or 3540 when
// `expires_in` is missing or not a non-negative integer.
std::uint64_t token_lifetime(const nlohmann::json& answer);

}  // namespace quarno::cloud
