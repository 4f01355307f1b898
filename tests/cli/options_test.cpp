/*
 * Checks the route from command line words to scan options in two stages. The parse helper runs a
 * word list through the real command line parser and records either the filled Cli or the error
 * that ended the parse, so no process has to be started. The first group of tests looks at that
 * record: defaults, spellings, lists of kinds, number limits and exit codes. The second group
 * hands a Cli, mostly filled by hand, to make_scan_options and checks units, the kind mask and
 * saturation. The last test joins both stages.
 */
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/options.hpp"

namespace quarno::cli {
namespace {

using carve::FileKind;

// The tests read cli only after seeing that error is empty; a parse that stopped midway makes no
// promise about the fields.
struct Parsed {
    Cli cli;
    std::string error;  // empty when the command line parsed
    int exit_code = 0;  // the parser's exit code for an error or for help/version
};

Parsed parse(std::vector<std::string> args) {
    Parsed p;
    auto app = build_cli_command(p.cli);
    // CLI11's vector overload takes arguments from the back, so the list goes in reversed: {"-t",
    // "pdf"} is passed as {"pdf", "-t"}. In written order, the value would be met before its
    // option.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app->parse(reversed);
    } catch (const CLI::ParseError& e) {
        p.error = e.what();
        p.exit_code = e.get_exit_code();
        // CLI11 reports help and version by throwing too, with exit code 0. Storing the
        // exception's name keeps error non-empty, so such an ending can't pass for an ordinary
        // parse.
        if (p.exit_code == 0) p.error = e.get_name();
    }
    return p;
}

TEST(CliOptions, DefaultsWhenNothingIsGiven) {
    const Parsed p = parse({});
    ASSERT_EQ(p.error, "");
    EXPECT_FALSE(p.cli.input_device);
    EXPECT_FALSE(p.cli.output_dir);
    EXPECT_EQ(p.cli.max_scan_size, 0u);
    EXPECT_EQ(p.cli.start_offset, 0u);
    EXPECT_EQ(p.cli.max_file_size_mb, 50u);
    EXPECT_TRUE(p.cli.types.empty());
    EXPECT_FALSE(p.cli.no_partial);
    EXPECT_FALSE(p.cli.dry_run);
}

TEST(CliOptions, EveryOptionInShortLongAndEqualsForms) {
    const Parsed a = parse({"-i", "disk.img", "-o", "out dir", "-s", "1000", "--start-offset", "512",
                            "--max-file-size-mb", "7", "-t", "pdf", "--no-partial", "--dry-run"});
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.cli.input_device, "disk.img");
    // The space survives because each list element is one argument, already split as a shell would
    // do it.
    EXPECT_EQ(a.cli.output_dir, "out dir");
    EXPECT_EQ(a.cli.max_scan_size, 1000u);
    EXPECT_EQ(a.cli.start_offset, 512u);
    EXPECT_EQ(a.cli.max_file_size_mb, 7u);
    EXPECT_EQ(a.cli.types, std::vector<FileKind>{FileKind::Pdf});
    EXPECT_TRUE(a.cli.no_partial);
    EXPECT_TRUE(a.cli.dry_run);

    const Parsed b = parse({"--input-device=/dev/sdb", "--output-dir=/tmp/o", "--max-scan-size=5", "--start-offset=9",
                            "--max-file-size-mb=0", "--types=zip"});
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.cli.input_device, "/dev/sdb");
    EXPECT_EQ(b.cli.output_dir, "/tmp/o");
    EXPECT_EQ(b.cli.max_scan_size, 5u);
    EXPECT_EQ(b.cli.start_offset, 9u);
    // Zero is kept as given here; raising it to one is left to make_scan_options.
    EXPECT_EQ(b.cli.max_file_size_mb, 0u);
    EXPECT_EQ(b.cli.types, std::vector<FileKind>{FileKind::Zip});
}

TEST(CliOptions, TypesSplitOnCommasAndAccumulate) {
    const Parsed p = parse({"-t", "docx,XLSX", "-t", ".pdf"});
    ASSERT_EQ(p.error, "");
    // Letter case and a leading dot don't matter, and a second -t adds to the list instead of
    // replacing it.
    EXPECT_EQ(p.cli.types, (std::vector<FileKind>{FileKind::Docx, FileKind::Xlsx, FileKind::Pdf}));
    const Parsed dup = parse({"--types", "jpg,jpg", "--types=png"});
    ASSERT_EQ(dup.error, "");
    // Repeats stay in the list; they collapse only when the mask is built.
    EXPECT_EQ(dup.cli.types, (std::vector<FileKind>{FileKind::Jpg, FileKind::Jpg, FileKind::Png}));
}

TEST(CliOptions, AnUnknownKindIsAUsageErrorCarryingTheKindMessage) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-t", "jpeg"}, {"-t", "pdf,jpeg"}, {"-t", "pdf", "-t", " JPEG"}, {"--types=jpeg"}}) {
        const Parsed p = parse(args);
        EXPECT_NE(p.exit_code, 0) << args.back();
        // The message quotes the name trimmed and in lower case, so " JPEG" is reported as 'jpeg'
        // too. One bad name fails the whole command even after a good one.
        EXPECT_NE(p.error.find("tipo desconhecido 'jpeg'"), std::string::npos) << p.error;
    }
}

// An empty piece of a list is an empty kind name, not a piece to skip.
TEST(CliOptions, AnEmptyKindNameIsAUsageErrorLikeAnyUnknownName) {
    for (const std::string value : {"jpg,,png", "jpg,", ",jpg", ",", "", " "}) {
        const Parsed p = parse({"-t", value});
        EXPECT_NE(p.exit_code, 0) << "'" << value << "' was accepted";
        // The single blank must also be reported as '', which shows that trimming comes before the
        // lookup.
        EXPECT_NE(p.error.find("tipo desconhecido ''"), std::string::npos) << "'" << value << "': " << p.error;
    }
}

// The three numbers are unsigned 64-bit decimals: an optional "+" and digits,
// nothing the C library would also take (octal, hex, blanks, a minus sign).
TEST(CliOptions, NumbersAreUnsignedSixtyFourBitDecimals) {
    const std::vector<std::pair<std::string, std::uint64_t>> good = {
        {"0", 0},
        {"+5", 5},
        {"010", 10},  // decimal, not octal
        {"08", 8},
        {"18446744073709551615", UINT64_MAX},
    };
    for (const char* option : {"--max-scan-size", "--start-offset", "--max-file-size-mb"}) {
        for (const auto& [text, value] : good) {
            const Parsed p = parse({option, text});
            ASSERT_EQ(p.error, "") << option << " " << text;
            // Picks the field that belongs to the option under test, so a value stored in the
            // wrong field fails.
            const std::uint64_t got = std::string(option) == "--max-scan-size"  ? p.cli.max_scan_size
                                      : std::string(option) == "--start-offset" ? p.cli.start_offset
                                                                                : p.cli.max_file_size_mb;
            EXPECT_EQ(got, value) << option << " " << text;
        }
        // 18446744073709551616 is 2^64, one past the largest accepted value, and must be refused
        // rather than wrap to 0. "-0" is refused for its sign, although its value would fit.
        for (const std::string bad :
             {"abc", "1e3", "-5", "-0", "18446744073709551616", "99999999999999999999999", "0x10", " 5", "5 ", "1.5", ""}) {
            const Parsed p = parse({option, bad});
            EXPECT_NE(p.exit_code, 0) << option << " '" << bad << "' was accepted";
        }
    }
}

TEST(CliOptions, UsageErrors) {
    // Covers options missing their value, unknown options, a stray positional word and a flag
    // given a value that isn't a boolean.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-i"}, {"--output-dir"}, {"-t"}, {"--bogus"}, {"-x"}, {"stray"}, {"--dry-run=maybe"}}) {
        const Parsed p = parse(args);
        EXPECT_NE(p.exit_code, 0) << args.front();
    }
}

TEST(CliOptions, HelpAndVersionExitWithZero) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--version"}, {"-i", "x", "--help"}}) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.exit_code, 0) << args.back();
        EXPECT_NE(p.error, "") << "help or version should end the parse";
    }
}

TEST(MakeScanOptions, DefaultsMeanAllKindsFiftyMebibytesAndPartials) {
    Cli cli;
    cli.output_dir = "out";
    const CliScanOptions o = make_scan_options(cli);
    EXPECT_EQ(o.output_dir, "out");
    EXPECT_EQ(o.start_offset, 0u);
    EXPECT_EQ(o.max_scan_size, 0u);
    EXPECT_EQ(o.max_file_size, 50u << 20);
    // 2047 is 2^11 - 1, so bits 0 to 10 are all set: an empty types list selects all kinds, not
    // none.
    EXPECT_EQ(o.kind_mask, 2047);
    EXPECT_TRUE(o.keep_partial);
    EXPECT_FALSE(o.dry_run);
}

TEST(MakeScanOptions, CarriesEachChoice) {
    Cli cli;
    cli.output_dir = "/o";
    cli.start_offset = 4096;
    cli.max_scan_size = 123;
    cli.max_file_size_mb = 3;
    cli.types = {FileKind::Docx, FileKind::Xlsx, FileKind::Pdf, FileKind::Docx};
    cli.no_partial = true;
    cli.dry_run = true;
    const CliScanOptions o = make_scan_options(cli);
    EXPECT_EQ(o.start_offset, 4096u);
    EXPECT_EQ(o.max_scan_size, 123u);
    EXPECT_EQ(o.max_file_size, 3u << 20);
    // Docx is listed twice but sets one bit, so the mask is 16 + 32 + 4 = 52. Adding the bits
    // instead of OR-ing them would give a different mask.
    EXPECT_EQ(o.kind_mask, (1 << 4) | (1 << 5) | (1 << 2));
    EXPECT_FALSE(o.keep_partial);
    EXPECT_TRUE(o.dry_run);
}

TEST(MakeScanOptions, ZeroMegabytesCountsAsOneAndHugeCapsSaturate) {
    Cli cli;
    cli.max_file_size_mb = 0;
    EXPECT_EQ(make_scan_options(cli).max_file_size, 1u << 20);
    cli.max_file_size_mb = 1;
    EXPECT_EQ(make_scan_options(cli).max_file_size, 1u << 20);
    // The largest count that still fits: (2^44 - 1) shifted left by 20 is 2^64 - 2^20. One more
    // megabyte would be 2^64, which a plain shift turns into 0, so from there on the cap stays at
    // UINT64_MAX.
    cli.max_file_size_mb = UINT64_MAX >> 20;
    EXPECT_EQ(make_scan_options(cli).max_file_size, (UINT64_MAX >> 20) << 20);
    cli.max_file_size_mb = (UINT64_MAX >> 20) + 1;
    EXPECT_EQ(make_scan_options(cli).max_file_size, UINT64_MAX);
    cli.max_file_size_mb = UINT64_MAX;
    EXPECT_EQ(make_scan_options(cli).max_file_size, UINT64_MAX);
}

TEST(MakeScanOptions, ParsedTypesBecomeTheMask) {
    Parsed p = parse({"-t", "docx,XLSX", "-t", ".pdf", "-i", "x", "-o", "y"});
    ASSERT_EQ(p.error, "");
    // The same mask as the hand-filled case, this time starting from text.
    EXPECT_EQ(make_scan_options(p.cli).kind_mask, (1 << 4) | (1 << 5) | (1 << 2));
}

}  // namespace
}  // namespace quarno::cli
