/*
 * Sends requests to Drive through curl and decides from each answer whether to send again, renew
 * the token or hand the answer back. drive_call runs the loop: it builds the request with the
 * current token, lets worth_retrying judge a failed answer and wait_before_attempt space the
 * attempts, and drive_json adds the status check and the JSON parsing on top. The token and its
 * single renewal live in a state shared by the copies of a DriveToken, so a renewal made during
 * one call holds for the later ones.
 */
#include "cloud/drive_call.hpp"

#include <algorithm>
#include <chrono>

#include "cloud/upload_runs.hpp"
#include "core/text.hpp"

namespace quarno::cloud {
namespace {

// The error object of a Drive answer, when the body is one.
const nlohmann::json* error_object(const nlohmann::json& body) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find("error");
    // The pointer refers into `body`, so the caller must keep the parsed value alive while using
    // it.
    return it != body.end() && it->is_object() ? &*it : nullptr;
}

std::string first_reason(const nlohmann::json& error) {
    const auto errors = error.find("errors");
    if (errors == error.end() || !errors->is_array()) return {};
    for (const auto& e : *errors) {
        // Elements without a text reason are passed over, so the result is the first usable
        // reason, not necessarily that of the first element.
        if (!e.is_object()) continue;
        const auto reason = e.find("reason");
        if (reason != e.end() && reason->is_string()) return reason->get<std::string>();
    }
    return {};
}

}  // namespace

DriveToken::DriveToken(std::string token, Renew renew)
    : state_(std::make_shared<State>(State{std::move(token), std::move(renew), false})) {}

Status DriveToken::renew() {
    if (state_->renewed) return fail("o token já foi renovado e o Google Drive o recusou de novo");
    if (!state_->renew) return fail("o token não pode ser renovado aqui");
    // Set before the renewal is tried, so a failed renewal also uses up the only chance.
    state_->renewed = true;
    auto fresh = state_->renew(state_->token);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // Written to the shared state: every copy of this token sends the new one from now on.
    state_->token = std::move(*fresh);
    return {};
}

DriveRequest drive_request(const std::string& token, std::vector<std::string> args, const std::string& url) {
    DriveRequest request;
    request.args = google_settings().curl_limits();
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.args.push_back(url);
    request.secrets.push_back({"header", "Authorization: Bearer " + token});
    return request;
}

bool worth_retrying(const outside::CurlReply& reply) {
    switch (reply.status) {
        case 0:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        case 403: {
            // Drive answers its rate limits with 403; a full quota or a
            // refused permission stays as it is.
            const auto body = nlohmann::json::parse(reply.body, nullptr, false);
            const auto* error = error_object(body);
            // A body that is not JSON parses to a discarded value instead of throwing, and
            // error_object gives null for it; such a 403 is final.
            if (!error) return false;
            const auto reason = first_reason(*error);
            return reason == "rateLimitExceeded" || reason == "userRateLimitExceeded";
        }
        default:
            return false;
    }
}

bool wait_before_attempt(const GoogleSettings& settings, int next, const outside::CurlReply& last) {
    using std::chrono::milliseconds;
    const milliseconds most = std::chrono::seconds(settings.retry_max_wait_secs);
    // With a first wait of 1000 ms, attempts 2, 3 and 4 wait 1000, 2000 and 4000 ms. The clamp
    // keeps the shift between 0 and 16 for any `next`.
    milliseconds wait = milliseconds(settings.retry_wait_ms) * (1 << std::clamp(next - 2, 0, 16));
    // Retry-After can only lengthen the wait; the settings' maximum still cuts it afterwards.
    if (last.retry_after) wait = std::max(wait, milliseconds(std::chrono::seconds(*last.retry_after)));
    // Closing the program does not wait for Drive's pause.
    return upload_runs().pause(std::min(wait, most));
}

std::string drive_reason(std::string_view body) {
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (const auto* error = error_object(parsed)) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string() && !message->get<std::string>().empty()) {
            const auto reason = first_reason(*error);
            return message->get<std::string>() + (reason.empty() ? "" : " (" + reason + ")");
        }
    }
    // Also reached when Drive's error object has no message or an empty one: the raw body then
    // says more than nothing.
    return std::string(trim(body));
}

std::string reply_text(const outside::CurlReply& reply) {
    if (reply.status == 0)
        return "conexão com o Google Drive perdida" + (reply.curl_error.empty() ? "" : " (" + reply.curl_error + ")");
    const auto reason = drive_reason(reply.body);
    return "HTTP " + std::to_string(reply.status) + (reason.empty() ? "" : " " + reason);
}

Result<outside::CurlReply> drive_call(DriveToken token, const std::vector<std::string>& args, const std::string& url,
                                      int attempts) {
    const auto settings = google_settings();
    for (int attempt = 1;; ++attempt) {
        // Built anew in each round, because a renewal may have changed the token since the last
        // one.
        const auto request = drive_request(token.value(), args, url);
        auto reply = outside::run_curl_reply({request.args, request.secrets, {}});
        if (!reply) return reply;
        if (reply->status == 401) {
            // A refused token is renewed once; the new one is tried at once.
            if (!token.renew()) return reply;
            // Cancels the loop's increment, so the refused request does not count: a 401 on
            // attempt 2 is followed by attempt 2 again. This cannot go on for ever, as a second
            // renewal fails and the 401 is returned.
            --attempt;
            continue;
        }
        // The last permitted attempt returns here without a wait; with `attempts` at 1 the request
        // is never repeated for a temporary error.
        if (answered_ok(*reply) || !worth_retrying(*reply) || attempt >= attempts) return reply;
        if (!wait_before_attempt(settings, attempt + 1, *reply)) return reply;
    }
}

Result<nlohmann::json> drive_json(DriveToken token, const std::vector<std::string>& args, const std::string& url,
                                  std::string_view what) {
    // Uses the default number of attempts, so Drive may receive the request more than once. A
    // request that must not be repeated blindly calls drive_call with its own limit, as
    // create_folder does.
    auto reply = drive_call(token, args, url);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!answered_ok(*reply)) return fail(std::string(what) + ": " + reply_text(*reply));
    auto parsed = nlohmann::json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded()) return fail("Resposta inválida da API Google: " + reply->body);
    return parsed;
}

}  // namespace quarno::cloud
