/*
 * Checks the Portuguese text shown around a command line scan: the opening banner, the duration
 * format, the report path and the closing summary. Whole blocks are compared where line order
 * matters, and single lines are searched for where only one value changes. The summary tests fill
 * a CliScanSummary by hand, so the elapsed time and the totals are exact inputs.
 */
#include <gtest/gtest.h>

#include "cli/terminal_text.hpp"

namespace quarno::cli {
namespace {

using namespace std::chrono_literals;
using carve::FileKind;

// Parentheses matter: braces would build a two-character string from 60 and '='.
const std::string kRule(60, '=');

TEST(Banner, SixLinesExactly) {
    EXPECT_EQ(banner("/imgs/disk.img", 512, 3ull << 30, "/tmp/out"),
              kRule + "\n"
              " Quarno Pro v2.0 — Modo CLI\n"
              " Dispositivo: /imgs/disk.img (setor 512 B, somente leitura)\n"
              " Tamanho: 3.00 GB\n"
              " Saída: /tmp/out\n" +
                  kRule + "\n");
    const std::string b = banner("img", 4096, 0, "o");
    EXPECT_NE(b.find(" Dispositivo: img (setor 4096 B, somente leitura)\n"), std::string::npos);
    EXPECT_NE(b.find(" Tamanho: 0.00 GB\n"), std::string::npos);
    // GB here means 2^30 bytes, so half a hundredth is 5368709.12. This value lies just above it
    // and rounds up to 0.01, while 5368709 below stays at 0.00.
    EXPECT_NE(banner("i", 512, 5368710, "o").find(" Tamanho: 0.01 GB\n"), std::string::npos);
    EXPECT_NE(banner("i", 512, 1610612736, "o").find(" Tamanho: 1.50 GB\n"), std::string::npos);
    EXPECT_NE(banner("i", 512, 5368709, "o").find(" Tamanho: 0.00 GB\n"), std::string::npos);
}

// Two decimals in the duration's own unit, rounded half up on whole nanoseconds
// (never through a binary fraction, which would turn 12.345 s into 12.34 s).
TEST(DurationDebug, TwoDecimalsInTheLargestFittingUnit) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {0ns, "0.00ns"},
        {12ns, "12.00ns"},
        {999ns, "999.00ns"},
        {1000ns, "1.00µs"},
        {3us, "3.00µs"},
        {1500ns, "1.50µs"},
        {999994ns, "999.99µs"},
        {999995ns, "1000.00µs"},  // the carry stays in the unit
        {850ms, "850.00ms"},
        {1ms, "1.00ms"},
        {12345678ns, "12.35ms"},
        {1s, "1.00s"},
        {12350ms, "12.35s"},
        {12345ms, "12.35s"},
        {1005ms, "1.01s"},
        {1004999999ns, "1.00s"},
        {std::chrono::nanoseconds(2'675'000'000), "2.68s"},
        {3600s, "3600.00s"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_debug(d), text) << d.count() << " ns";
}

TEST(ReportPath, JoinsTheOutputFolder) {
    EXPECT_EQ(report_path("out"), "out/report.csv");
    // A trailing slash is not doubled.
    EXPECT_EQ(report_path("/tmp/out/"), "/tmp/out/report.csv");
    EXPECT_EQ(report_path("pasta ção"), "pasta ção/report.csv");
}

TEST(SummaryText, LinesInOrderWithPerKindCounts) {
    CliScanSummary s;
    s.files = 5;
    s.partial = 2;
    s.bytes_recovered = 3 * 1048576 + 524288;
    s.bytes_scanned = 100 * 1048576;
    // The expected text puts .jpg before .docx, so the printed order does not follow this list.
    s.per_kind = {{FileKind::Docx, 1}, {FileKind::Jpg, 3}, {FileKind::Txt, 1}};
    // 100 MiB in 2 s gives 50.00, and 3.5 MiB prints as 3.50: MB is 1048576 bytes.
    EXPECT_EQ(summary_text(s, 2s, "out"),
              "\n" + kRule + "\n" +
                  " RESUMO DA OPERAÇÃO\n"
                  " Tempo Total: 2.00s\n"
                  " Arquivos Recortados e Salvos: 5 (2 parciais)\n"
                  "   .jpg   3\n"
                  "   .docx  1\n"
                  "   .txt   1\n"
                  " Volume Recuperado: 3.50 MB\n"
                  " Taxa Média de Leitura: 50.00 MB/s\n"
                  " Relatório: out/report.csv\n" +
                  kRule + "\n");
}

TEST(SummaryText, UnreadableSectorsLineOnlyWhenThereAreAny) {
    CliScanSummary s;
    const std::string none = summary_text(s, 850ms, "/o");
    EXPECT_EQ(none.find("Setores"), std::string::npos);
    EXPECT_NE(none.find(" Tempo Total: 850.00ms\n"), std::string::npos);
    // With no kinds counted, the volume line follows the file count directly.
    EXPECT_NE(none.find(" Arquivos Recortados e Salvos: 0 (0 parciais)\n Volume Recuperado: 0.00 MB\n"),
              std::string::npos);
    s.unreadable_sectors = 7;
    EXPECT_NE(summary_text(s, 1s, "/o").find(" Volume Recuperado: 0.00 MB\n Setores ilegíveis (zerados): 7\n Taxa Média"),
              std::string::npos);
}

TEST(SummaryText, RateNeverDividesByZero) {
    CliScanSummary s;
    s.bytes_scanned = 1048576;
    // Zero elapsed time gives the rate of 1 MiB in one nanosecond, a billion MB/s.
    EXPECT_NE(summary_text(s, 0ns, "o").find(" Taxa Média de Leitura: 1000000000.00 MB/s\n"), std::string::npos);
    // Zero bytes in zero time must print 0.00, not a NaN.
    s.bytes_scanned = 0;
    EXPECT_NE(summary_text(s, 0ns, "o").find(" Taxa Média de Leitura: 0.00 MB/s\n"), std::string::npos);
}

}  // namespace
}  // namespace quarno::cli
