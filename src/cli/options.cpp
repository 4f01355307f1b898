#include "cli/options.hpp"

#include <CLI/CLI.hpp>

#include "core/text.hpp"

namespace quarno::cli {
namespace {

// The kind names of one --types value. Split here rather than by the parser,
// which drops empty pieces: in "jpg,,png" the empty name is as unknown as any
// misspelt one.
std::vector<std::string> kind_names(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        names.push_back(text.substr(start, comma - start));
    names.push_back(text.substr(start));
    return names;
}

// Each value of --types is checked as it is parsed, so that an unknown kind is
// a usage error carrying the kind parser's own message.
CLI::Validator kind_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            for (const std::string& name : kind_names(text))
                if (auto kind = carve::parse_file_kind(name); !kind) return kind.error().message();
            return {};
        },
        "", "KIND");
}

// Numbers are checked on their text before CLI11 converts them: its own
// conversion wraps negative values and saturates values past 2^64 - 1.
CLI::Validator u64_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return parse_u64(text) ? std::string() : "'" + text + "' não é um número inteiro sem sinal de 64 bits";
        },
        "", "U64");
}

// A plain decimal number: CLI11's own conversion would also take octal
// ("010" as 8), hexadecimal and negative values.
void add_u64_option(CLI::App& app, const std::string& names, std::uint64_t& field, const std::string& help,
                    const std::string& value_name, const std::string& default_text) {
    app.add_option_function<std::string>(
           names, [&field](const std::string& text) { field = *parse_u64(text); }, help)
        ->type_name(value_name)
        ->default_str(default_text)
        ->check(u64_validator());
}

}  // namespace

std::unique_ptr<CLI::App> build_cli_command(Cli& cli) {
    auto app = std::make_unique<CLI::App>("App desktop nativo e engine CLI de recuperação de dados para macOS",
                                          kAppName);
    app->set_version_flag("--version", std::string(kAppName) + " " + kAppVersion);
    app->failure_message(CLI::FailureMessage::help);
    app->option_defaults()->group("Cli");

    app->add_option("-i,--input-device", cli.input_device,
                    "Caminho do dispositivo bruto de entrada (Ex: /dev/rdisk2) ou imagem de disco (omita para "
                    "abrir o App Desktop)")
        ->type_name("INPUT_DEVICE");
    app->add_option("-o,--output-dir", cli.output_dir,
                    "Diretório onde os arquivos recuperados serão gravados (modo CLI)")
        ->type_name("OUTPUT_DIR");
    add_u64_option(*app, "-s,--max-scan-size", cli.max_scan_size,
                   "Tamanho limite para varredura em bytes (0 para escanear todo o dispositivo)", "MAX_SCAN_SIZE", "0");
    add_u64_option(*app, "--start-offset", cli.start_offset,
                   "Offset inicial da varredura em bytes (para retomar uma varredura)", "START_OFFSET", "0");
    add_u64_option(*app, "--max-file-size-mb", cli.max_file_size_mb, "Tamanho máximo de cada arquivo recuperado, em MB",
                   "MAX_FILE_SIZE_MB", "50");
    app->add_option_function<std::vector<std::string>>(
           "-t,--types",
           [&cli](const std::vector<std::string>& names) {
               for (const auto& value : names)
                   for (const std::string& name : kind_names(value))
                       cli.types.push_back(*carve::parse_file_kind(name));
           },
           "Tipos a recuperar, separados por vírgula (Ex: jpg,png,pdf). Padrão: todos")
        ->type_name("TYPES")
        ->check(kind_validator());
    app->add_flag("--no-partial", cli.no_partial, "Descarta arquivos truncados (sem fim estrutural válido)");
    app->add_flag("--dry-run", cli.dry_run, "Apenas detecta e gera o report.csv, sem gravar os arquivos");
    return app;
}

CliScanOptions make_scan_options(const Cli& cli) {
    CliScanOptions o;
    o.output_dir = cli.output_dir.value_or("");
    o.start_offset = cli.start_offset;
    o.max_scan_size = cli.max_scan_size;
    const std::uint64_t mb = cli.max_file_size_mb == 0 ? 1 : cli.max_file_size_mb;
    // Saturate rather than wrap: an absurd cap means "no cap" in practice.
    o.max_file_size = mb > (UINT64_MAX >> 20) ? UINT64_MAX : mb << 20;
    if (!cli.types.empty()) {
        o.kind_mask = 0;
        for (auto k : cli.types) o.kind_mask |= carve::kind_bit(k);
    }
    o.keep_partial = !cli.no_partial;
    o.dry_run = cli.dry_run;
    return o;
}

}  // namespace quarno::cli
