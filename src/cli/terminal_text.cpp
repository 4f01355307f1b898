/*
 * Composes the text blocks that frame a command-line run, an opening banner and a closing summary,
 * and returns them as strings without printing anything. The summary draws on the run's counters,
 * the duration formatter and the report path, which is built here so that its file name stays in
 * one place for this text.
 */
#include "cli/terminal_text.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"

namespace quarno::cli {
namespace {

const std::string kRule(60, '=');
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

}  // namespace

std::string report_path(const std::string& output_dir) {
    return path_to_utf8(path_from_utf8(output_dir) / "report.csv");
}

std::string banner(const std::string& path, std::uint64_t sector_size, std::uint64_t scan_length,
                   const std::string& output_dir) {
    std::string out = kRule + "\n";
    out += " Quarno Pro v2.0 — Modo CLI\n";
    out += fmt::format(" Dispositivo: {} (setor {} B, somente leitura)\n", path, sector_size);
    // The figure is divided by 2^30, so 1073741824 bytes show as 1.00.
    out += fmt::format(" Tamanho: {:.2f} GB\n", static_cast<double>(scan_length) / kGiB);
    out += fmt::format(" Saída: {}\n", output_dir);
    out += kRule + "\n";
    return out;
}

std::string duration_debug(std::chrono::nanoseconds d) {
    // Integer arithmetic with round-half-up on the third decimal, so that
    // 12.345 s shows as 12.35s; a carry stays in the chosen unit (1000.00µs).
    const std::uint64_t ns = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
    struct Unit {
        std::uint64_t nanos;
        const char* suffix;
    };
    static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
    // Nanoseconds are the fallback because a duration of zero reaches none of the thresholds
    // below; it prints as "0.00ns". Negative durations were already raised to zero.
    const Unit* unit = &kUnits[3];
    // The units run from largest to smallest, so the first match is the largest that fits.
    for (const Unit& u : kUnits) {
        if (ns >= u.nanos) {
            unit = &u;
            break;
        }
    }
    std::uint64_t whole = ns / unit->nanos;
    const std::uint64_t frac = ns % unit->nanos;
    const std::uint64_t hundredth = unit->nanos / 100;
    std::uint64_t cents = 0;
    // In nanoseconds a hundredth is 0 and there is no fraction, so the division must be skipped.
    // For 12.345 s, frac is 345000000 and hundredth 10000000: cents starts at 34, and the
    // remainder of 5000000 is exactly half, which rounds it to 35.
    if (hundredth > 0) {
        cents = frac / hundredth;
        if ((frac % hundredth) * 2 >= hundredth) ++cents;
        // 999999 ns gives 999 whole µs and 99 cents with a remainder of 9 out of 10; rounding
        // reaches 100, which has to carry or it would print three decimals.
        if (cents == 100) {
            ++whole;
            cents = 0;
        }
    }
    return fmt::format("{}.{:02}{}", whole, cents, unit->suffix);
}

std::string summary_text(const CliScanSummary& s, std::chrono::nanoseconds elapsed, const std::string& output_dir) {
    std::string out = "\n" + kRule + "\n";
    out += " RESUMO DA OPERAÇÃO\n";
    out += fmt::format(" Tempo Total: {}\n", duration_debug(elapsed));
    out += fmt::format(" Arquivos Recortados e Salvos: {} ({} parciais)\n", s.files, s.partial);
    for (const auto& [kind, count] : s.per_kind) out += fmt::format("   .{:<5} {}\n", carve::file_kind_name(kind), count);
    out += fmt::format(" Volume Recuperado: {:.2f} MB\n", static_cast<double>(s.bytes_recovered) / kMiB);
    if (s.unreadable_sectors != 0) out += fmt::format(" Setores ilegíveis (zerados): {}\n", s.unreadable_sectors);
    // The floor of one nanosecond keeps the rate below from dividing by zero. That rate uses the
    // bytes scanned, not the bytes recovered.
    const double secs = std::max(std::chrono::duration<double>(elapsed).count(), 1e-9);
    out += fmt::format(" Taxa Média de Leitura: {:.2f} MB/s\n", static_cast<double>(s.bytes_scanned) / kMiB / secs);
    out += fmt::format(" Relatório: {}\n", report_path(output_dir));
    out += kRule + "\n";
    return out;
}

}  // namespace quarno::cli
