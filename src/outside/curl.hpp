#pragma once
// Every HTTPS request and SMTPS submission of the program goes through the
// outside program curl, started from an argument vector with its own pipes.
//
// Each call starts curl as: curl -q -4 -sS [-K /dev/fd/3] <caller's args>.
// "-q" must come first: it keeps a user's own curl configuration from turning
// off certificate checks or adding a proxy. Secrets (passwords, keys, tokens,
// bodies that hold a reset code) never go on the command line, where any
// local user can read them: they travel as curl configuration lines through
// an extra pipe that curl reads with "-K"; the request on the wire is the same.
//
// All functions are free of shared state and may run on any thread at once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace quarno::outside {

inline constexpr const char* kCurlProgram = "curl";

// One long option of curl without its dashes, e.g. {"user", "me:secret"},
// {"header", "Authorization: Bearer …"}, {"data", "…"}.
struct CurlOption {
    std::string name;
    std::string value;
};

struct CurlCall {
    std::vector<std::string> args;            // after the leading ones, in order
    std::vector<CurlOption> secret_options;   // handed over through the config pipe
    std::string stdin_data;                   // curl's standard input ("-" uploads read it)
};

// The configuration text curl reads for `options`: one `name = "value"` line
// each, with backslash, quote and line breaks escaped.
std::string curl_config_text(const std::vector<CurlOption>& options);

// The whole argument vector (without the program name) for a call.
std::vector<std::string> curl_arguments(const CurlCall& call);

// Runs curl to its end and returns what it wrote and its exit code (not
// examined here). Fails only when curl cannot be started or waited for; the
// error is the operating system's.
Result<platform::ProcessOutput> run_curl(const CurlCall& call);

// Runs curl for a JSON API call: standard input empty, and whatever curl wrote
// to standard output parsed as one JSON value. An HTTP error answer with a
// JSON body comes back as that value. Errors: "Falha ao executar curl" (cause:
// the system error), or "Resposta inválida da API Google: {output}" (cause:
// the parse error) when the output is not JSON, as when the host is down.
Result<nlohmann::json> run_curl_json(const std::vector<std::string>& args,
                                     const std::vector<CurlOption>& secret_options = {});

// The parts of an output made with `-w "\n%{http_code}"`.
struct CurlStatus {
    std::optional<std::string> id;  // the body's "id" when it is a JSON object holding a string id
    std::uint16_t status = 0;       // 0 when the last line is not a number up to 65535
    std::string body;
};

// Splits curl's output at the last line feed: the last line is the status,
// the rest the body (UTF-8, invalid sequences replaced). Never fails.
CurlStatus split_curl_status(std::string_view output);

// The write-out of a call whose answer is checked: after the body, the
// answer's Location and Retry-After headers (empty when absent) and the
// status, each on a line of its own.
inline constexpr const char* kReplyWriteOut = "\n%header{location}\n%header{retry-after}\n%{http_code}";

// One answer of a call made with kReplyWriteOut.
struct CurlReply {
    std::uint16_t status = 0;             // 0: no answer came (refused, cut, timed out)
    std::string body;                     // UTF-8, invalid sequences replaced
    std::string location;                 // the Location header; may be a credential, never shown
    std::optional<std::uint32_t> retry_after;  // seconds the server asked to wait, when a number
    std::string curl_error;               // curl's own message, trimmed (empty when it said nothing)
    std::optional<std::string> id;        // the body's "id" when it is a JSON object holding a string id
};

// Reads what curl printed and said. Never fails.
CurlReply read_curl_reply(const platform::ProcessOutput& output);

// Runs curl with kReplyWriteOut before the caller's arguments. Fails only
// when curl cannot be started or waited for ("Falha ao executar curl").
Result<CurlReply> run_curl_reply(const CurlCall& call);

}  // namespace quarno::outside
