#pragma once
// The command line's banner and closing summary.
#include <chrono>
#include <cstdint>
#include <string>

#include "cli/options.hpp"

namespace quarno::cli {

std::string banner(const std::string& path, std::uint64_t sector_size, std::uint64_t scan_length,
                   const std::string& output_dir);

std::string summary_text(const CliScanSummary& summary, std::chrono::nanoseconds elapsed,
                         const std::string& output_dir);

// A duration in the debug form with two decimals and its own unit:
// "12.35s", "850.00ms", "3.00µs", "12.00ns".
std::string duration_debug(std::chrono::nanoseconds d);

// The path a run's report is written to.
std::string report_path(const std::string& output_dir);

}  // namespace quarno::cli
