/*
 * Runs the program from its arguments to its exit status. run_main parses the command line and
 * choose_mode picks the window or a carving run, which run_cli carries out by opening the source,
 * working out the range to scan and printing a banner, a progress bar and a summary. Failures
 * travel back up as a Status, and only run_main prints them and turns them into an exit code.
 * Banner and summary go to stdout, the bar and errors to stderr.
 */
#include "cli/cli_main.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli/carve_run.hpp"
#include "cli/desktop_entry.hpp"
#include "cli/options.hpp"
#include "cli/progress_bar.hpp"
#include "cli/terminal_text.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/output.hpp"

namespace quarno::cli {
namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// macOS block devices are slow through the buffer cache; the raw twin is the
// one to read. Kept for paths typed the macOS way.
std::string rewrite_block_device(const std::string& path) {
    constexpr std::string_view kDisk = "/dev/disk";
    // Only a path that begins with the prefix is changed, so "/dev/rdisk4" passes through as it
    // is, while "/dev/disk4s1" becomes "/dev/rdisk4s1".
    if (!starts_with(path, kDisk)) return path;
    std::string out;
    for (std::size_t i = 0; i < path.size();) {
        if (path.compare(i, kDisk.size(), kDisk) == 0) {
            out += "/dev/rdisk";
            i += kDisk.size();
        } else {
            out += path[i++];
        }
    }
    std::fprintf(stderr,
                 "[AVISO macOS] Dispositivo de bloco detectado (%s). Convertendo automaticamente para Raw Device (%s).\n",
                 path.c_str(), out.c_str());
    return out;
}

Status run_cli(const Cli& cli) {
    const std::string path = rewrite_block_device(*cli.input_device);
    auto opened = source::open_source(path);
    if (!opened)
        return std::unexpected(std::move(opened.error())
                                   .context(fmt::format("Erro ao abrir o dispositivo bruto {} (precisa de sudo? veja `diskutil list`)", path)));
    source::SourcePtr src = std::move(*opened);
    if (src->size == 0) return fail(fmt::format("Não foi possível determinar o tamanho de {} (0 bytes)", path));

    // The comparison keeps the unsigned subtraction from wrapping when the start lies past the
    // end.
    const std::uint64_t remaining = src->size > cli.start_offset ? src->size - cli.start_offset : 0;
    // A max_scan_size of 0 means no cap: with 1000 bytes and a start of 400, 0 gives 600 and 100
    // gives 100.
    const std::uint64_t length = cli.max_scan_size != 0 && cli.max_scan_size < remaining ? cli.max_scan_size : remaining;
    const CliScanOptions options = make_scan_options(cli);

    std::fputs(banner(path, src->sector_size, length, options.output_dir).c_str(), stdout);
    std::fflush(stdout);

    // A start past the end scans nothing, exactly as a start at the end does;
    // the bar must not claim a total the source does not have.
    const std::uint64_t bar_start = std::min(cli.start_offset, src->size);
    auto bar = std::make_shared<ProgressBar>(bar_start + length, bar_start, stderr, platform::stderr_is_terminal());
    const auto started = std::chrono::steady_clock::now();
    // The callback holds its own reference to the bar, so the error path has to clear both this
    // and `bar`.
    ScanProgress on_scan_progress = [bar](std::uint64_t position) { bar->set_position(position); };
    auto summary = scan_carve_to_folder(std::move(src), options, on_scan_progress);
    if (!summary) {
        on_scan_progress = nullptr;  // the last holder of the bar ends its line
        bar.reset();
        return std::unexpected(summary.error());
    }
    bar->finish();
    const auto elapsed = std::max(std::chrono::steady_clock::now() - started, std::chrono::steady_clock::duration::zero());

    std::fputs(summary_text(*summary, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), options.output_dir).c_str(),
               stdout);
    std::fflush(stdout);
    return {};
}

// run_cli dereferences input_device unchecked and relies on these tests having run first.
Status choose_mode(const Cli& cli) {
    if (!cli.input_device && !cli.output_dir) return run_gui();
    if (!cli.input_device) return fail("Informe --input-device (-i) para o modo CLI");
    if (!cli.output_dir) return fail("Informe --output-dir (-o) para o modo CLI");
    return run_cli(cli);
}

}  // namespace

int run_main(int argc, char** argv) {
    platform::prepare_console();
    log::install_logger();

    Cli cli;
    auto app = build_cli_command(cli);
    std::vector<std::string> args = platform::process_args_utf8(argc, argv);
    // CLI11 takes the arguments after the program name, last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The program name is now last, so {"prog", "-i", "x"} ends up as {"x", "-i"}; pop_back on an
    // empty vector would be undefined.
    if (!reversed.empty()) reversed.pop_back();
    try {
        app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for a help request, with code 0, so that counts as success; any other
        // code becomes kExitUsage.
        const int code = app->exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    auto status = choose_mode(cli);
    if (!status) {
        std::fflush(stdout);
        std::fputs(status.error().report().c_str(), stderr);
        return kExitError;
    }
    return 0;
}

}  // namespace quarno::cli
