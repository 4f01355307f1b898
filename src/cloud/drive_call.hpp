#pragma once
// How the Drive client reads Drive's answers. Every request's status is
// checked: an answer that may change when the request is sent again (no
// answer at all, 429, a temporary 5xx, Drive's rate-limit 403) is retried a
// few times with growing pauses that honour Retry-After; a refused token
// (401) is renewed once and the request sent again; anything else is final
// and is reported with its status and Drive's own reason. An error answer is
// never taken for an empty folder or a missing item: a listing that could not
// be read would make an upload replace or duplicate what is there.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/google_settings.hpp"
#include "core/error.hpp"
#include "outside/curl.hpp"

namespace quarno::cloud {

// The access token that the requests of one upload (or of one page action)
// carry, and the one renewal they may ask for when Drive refuses it: a token
// revoked or expired early is renewed once; refused again, the request fails
// with Drive's answer. Copies share the token and its renewal, so a token
// renewed by the listing is the one the upload then sends. One upload's
// copies are used by one thread at a time.
class DriveToken {
public:
    // Gives a token to use instead of `refused` (which Drive turned down).
    using Renew = std::function<Result<std::string>(const std::string& refused)>;

    // A token that cannot be renewed: a 401 is final.
    DriveToken(std::string token) : DriveToken(std::move(token), nullptr) {}  // NOLINT: a plain token is one
    DriveToken(const char* token) : DriveToken(std::string(token), nullptr) {}  // NOLINT
    DriveToken(std::string token, Renew renew);

    const std::string& value() const { return state_->token; }

    // After a 401: takes a new token, once. Fails when it was renewed
    // already, cannot be renewed, or the renewal failed (with its reason).
    Status renew();

private:
    struct State {
        std::string token;
        Renew renew;
        bool renewed = false;
    };
    std::shared_ptr<State> state_;
};

// The curl arguments and secret header of a Drive request: the settings'
// time limits, the request's own arguments, then the URL; the token travels
// in the config pipe.
struct DriveRequest {
    std::vector<std::string> args;
    std::vector<outside::CurlOption> secrets;
};
DriveRequest drive_request(const std::string& token, std::vector<std::string> args, const std::string& url);

// Attempts of one request that may be sent again.
inline constexpr int kDriveAttempts = 4;

// Whether sending the request again may give another answer: no answer
// (status 0), 429, 500, 502, 503, 504, or a 403 whose reason is one of
// Drive's rate limits. A 401 is handled by renewing the token instead.
bool worth_retrying(const outside::CurlReply& reply);

// Sleeps before attempt `next` (2, 3, …): the settings' first wait doubled
// for each attempt after the second, or the answer's Retry-After when that is
// longer, never longer than the settings allow. False when the program began
// to close meanwhile (the wait ends then): no further attempt is made.
bool wait_before_attempt(const GoogleSettings& settings, int next, const outside::CurlReply& last);

// Drive's reason in an error body: its message and its first reason code
// ("The user's Drive storage quota has been exceeded. (storageQuotaExceeded)"),
// or the body itself, trimmed, when it is not Drive's error object.
std::string drive_reason(std::string_view body);

// What went wrong, for a message: "HTTP {status} {Drive's reason}", or, when
// no answer came, "conexão com o Google Drive perdida" with curl's reason.
std::string reply_text(const outside::CurlReply& reply);

// 200 to 299.
inline bool answered_ok(const outside::CurlReply& reply) { return reply.status >= 200 && reply.status < 300; }

// Sends one request to the Drive files API (the request's own arguments, then
// the URL; the token in curl's config pipe) until its answer is final: up to
// `attempts` times while worth_retrying holds, and once more after a renewed
// token. Gives the last answer; fails only when curl cannot run.
Result<outside::CurlReply> drive_call(DriveToken token, const std::vector<std::string>& args, const std::string& url,
                                      int attempts = kDriveAttempts);

// drive_call for a JSON answer: the answer's JSON value when its status is
// 2xx; otherwise "{what}: {reply_text}"; "Resposta inválida da API Google: …"
// when a 2xx body is not JSON.
Result<nlohmann::json> drive_json(DriveToken token, const std::vector<std::string>& args, const std::string& url,
                                  std::string_view what);

}  // namespace quarno::cloud
