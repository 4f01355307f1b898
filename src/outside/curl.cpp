#include "outside/curl.hpp"

#include "core/text.hpp"

namespace quarno::outside {
namespace {

constexpr const char* kConfigPipe = "/dev/fd/3";

}  // namespace

std::string curl_config_text(const std::vector<CurlOption>& options) {
    std::string text;
    for (const auto& [name, value] : options) {
        text += name;
        text += " = \"";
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
    if (const auto n = parse_u64(trim(last)); n && *n <= 65535) result.status = static_cast<std::uint16_t>(*n);
    if (cut != std::string::npos) result.body = text.substr(0, cut);
    const auto parsed = nlohmann::json::parse(result.body, nullptr, false);
    if (parsed.is_object()) {
        const auto id = parsed.find("id");
        if (id != parsed.end() && id->is_string()) result.id = id->get<std::string>();
    }
    return result;
}

}  // namespace quarno::outside
