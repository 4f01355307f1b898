/*
 * Turns a CurlCall into a curl process and its output into a typed answer. run_curl is the common
 * path: it builds the arguments, passes secret options through an extra pipe and returns the raw
 * output. run_curl_json parses that output as JSON, while run_curl_reply adds a write-out whose
 * lines read_curl_reply takes apart again. split_curl_status does the same for output that ends in
 * a status line alone.
 */
#include "outside/curl.hpp"

#include "core/text.hpp"

namespace quarno::outside {
namespace {

// Descriptor 3 is the first after the standard three, so the configuration must be the first extra
// input of the process.
constexpr const char* kConfigPipe = "/dev/fd/3";

// The body's "id" when it is a JSON object holding a string id.
std::optional<std::string> id_of_body(const std::string& body) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object. A numeric id
    // such as {"id": 42} also yields nothing.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto id = parsed.find("id");
    if (id == parsed.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace

std::string curl_config_text(const std::vector<CurlOption>& options) {
    std::string text;
    for (const auto& [name, value] : options) {
        text += name;
        text += " = \"";
        // A password a"b is written as "a\"b". Unescaped, the quote would end the value early, and
        // a line feed could begin another option. Names are written as they are.
        for (const char c : value) {
            switch (c) {
                case '\\': text += "\\\\"; break;
                case '"': text += "\\\""; break;
                case '\n': text += "\\n"; break;
                case '\r': text += "\\r"; break;
                case '\t': text += "\\t"; break;
                case '\v': text += "\\v"; break;
                default: text += c;
            }
        }
        text += "\"\n";
    }
    return text;
}

std::vector<std::string> curl_arguments(const CurlCall& call) {
    std::vector<std::string> args{"-q", "-4", "-sS"};
    // Must agree with the test in run_curl: "-K" without the extra input would name a pipe that is
    // not there.
    if (!call.secret_options.empty()) {
        args.push_back("-K");
        args.push_back(kConfigPipe);
    }
    args.insert(args.end(), call.args.begin(), call.args.end());
    return args;
}

Result<platform::ProcessOutput> run_curl(const CurlCall& call) {
    platform::ProcessRun run{kCurlProgram, curl_arguments(call), call.stdin_data, {}};
    if (!call.secret_options.empty()) run.extra_inputs.push_back(curl_config_text(call.secret_options));
    return platform::run_process(run);
}

Result<nlohmann::json> run_curl_json(const std::vector<std::string>& args,
                                     const std::vector<CurlOption>& secret_options) {
    auto ran = run_curl(CurlCall{args, secret_options, {}});
    if (!ran) return std::unexpected(std::move(ran.error()).context("Falha ao executar curl"));
    try {
        return nlohmann::json::parse(ran->out);
    } catch (const nlohmann::json::exception& e) {
        Error error(e.what());
        return std::unexpected(std::move(error).context("Resposta inválida da API Google: " + utf8_lossy(ran->out)));
    }
}

CurlStatus split_curl_status(std::string_view output) {
    const std::string text = utf8_lossy(output);
    CurlStatus result;
    const auto cut = text.rfind('\n');
    const std::string_view last = cut == std::string::npos ? std::string_view(text) : std::string_view(text).substr(cut + 1);
    // The bound comes before the narrowing cast: 65736 would otherwise wrap to 200.
    if (const auto n = parse_u64(trim(last)); n && *n <= 65535) result.status = static_cast<std::uint16_t>(*n);
    if (cut != std::string::npos) result.body = text.substr(0, cut);
    result.id = id_of_body(result.body);
    return result;
}

CurlReply read_curl_reply(const platform::ProcessOutput& output) {
    CurlReply reply;
    reply.curl_error = std::string(trim(utf8_lossy(output.err)));
    // The three written lines are taken from the end, so a body holding line
    // feeds stays whole.
    std::string_view rest = output.out;
    std::string_view lines[3];
    // For "OK\n\n30\n429" the passes take 429 as the status, 30 as the wait and an empty location,
    // leaving "OK" as the body. With too few line feeds the reply keeps status 0 and curl's
    // message.
    for (int i = 2; i >= 0; --i) {
        const auto cut = rest.rfind('\n');
        if (cut == std::string_view::npos) return reply;  // not our write-out: no answer
        lines[i] = rest.substr(cut + 1);
        rest = rest.substr(0, cut);
    }
    if (const auto n = parse_u64(trim(lines[2])); n && *n <= 65535) reply.status = static_cast<std::uint16_t>(*n);
    // A Retry-After given as a date does not parse and leaves the field unset.
    if (const auto secs = parse_u32(trim(lines[1]))) reply.retry_after = *secs;
    reply.location = std::string(trim(lines[0]));
    reply.body = utf8_lossy(rest);
    reply.id = id_of_body(reply.body);
    return reply;
}

Result<CurlReply> run_curl_reply(const CurlCall& call) {
    CurlCall with_status = call;
    // Placed first among the caller's arguments, so a later "-w" from the caller would replace it
    // and break the parsing.
    with_status.args.insert(with_status.args.begin(), {"-w", kReplyWriteOut});
    auto ran = run_curl(with_status);
    if (!ran) return std::unexpected(std::move(ran.error()).context("Falha ao executar curl"));
    return read_curl_reply(*ran);
}

}  // namespace quarno::outside
