#pragma once
// The command line: its parsed form, the options handed to a carving run and
// the counters that come back from it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carve/file_kind.hpp"

namespace CLI {
class App;
}

namespace quarno::cli {

struct Cli {
    std::optional<std::string> input_device;
    std::optional<std::string> output_dir;
    std::uint64_t max_scan_size = 0;
    std::uint64_t start_offset = 0;
    std::uint64_t max_file_size_mb = 50;
    std::vector<carve::FileKind> types;
    bool no_partial = false;
    bool dry_run = false;
};

struct CliScanOptions {
    std::string output_dir;
    std::uint64_t start_offset = 0;
    std::uint64_t max_scan_size = 0;  // 0: to the end of the source
    std::uint64_t max_file_size = 0;  // bytes
    carve::KindMask kind_mask = carve::kAllKinds;
    bool keep_partial = true;
    bool dry_run = false;
};

struct CliScanSummary {
    std::uint64_t files = 0;
    std::uint64_t partial = 0;
    std::uint64_t bytes_recovered = 0;
    std::uint64_t unreadable_sectors = 0;
    std::uint64_t bytes_scanned = 0;
    std::map<carve::FileKind, std::uint64_t> per_kind;  // iterated in kind order
};

// Called with absolute byte positions as the run advances.
using ScanProgress = std::function<void(std::uint64_t)>;

inline constexpr const char* kAppName = "Quarno Pro";
inline constexpr const char* kAppVersion = "2.0.0";

// The command with its eight options, help texts, version and about text.
// Parsed values land in `cli`, which must outlive the command.
std::unique_ptr<CLI::App> build_cli_command(Cli& cli);

// The run's options: a size cap of 0 MB counts as 1 MB, no --types means all.
CliScanOptions make_scan_options(const Cli& cli);

}  // namespace quarno::cli
