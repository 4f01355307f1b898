#pragma once
// The levelled logger on standard error. Records carry a target (a module
// name such as "quarno::source"). QUARNO_LOG sets the filter the way most
// command-line tools do: a default level and per-target levels, e.g.
// "warn" or "error,quarno::source=warn"; with no filter only errors are
// written. QUARNO_LOG_STYLE chooses colour: "auto" (default), "always", "never".
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace quarno::log {

// Installs the filter and the shared stderr sink. Call once, first thing in main.
void install_logger();

// The logger of one target; created on first use with the installed filter.
std::shared_ptr<spdlog::logger> target(std::string_view name);

inline constexpr std::string_view kSourceTarget = "quarno::source";
inline constexpr std::string_view kScanTarget = "quarno::scan";

}  // namespace quarno::log
