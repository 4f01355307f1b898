/*
 * Appends timestamped lines to a log file and formats the time of day. app_log opens and closes
 * the file on each call, so no descriptor or lock is shared between threads. Both the stamps and
 * the clock text rest on unix_seconds.
 */
#include "applog/app_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "engine/history/config_dir.hpp"

namespace quarno::applog {
namespace {

// Whole seconds since 1970, 0 for a clock that reads earlier.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

std::filesystem::path app_log_path() { return engine::config_dir() / kAppLogName; }

std::string app_log_line(std::string_view message, std::chrono::system_clock::time_point now) {
    std::string line = fmt::format("[{}] ", unix_seconds(now));
    line.reserve(line.size() + message.size() + 1);
    // Replacement is one for one, so the length stays as reserved: "a\r\nb" becomes a, two spaces,
    // b.
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    return line;
}

void app_log(std::string_view message) {
    const std::filesystem::path path = app_log_path();
    std::error_code ec;
    // A failure here is ignored because the open below then fails and ends the call.
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ec);
    // O_APPEND with one write per line: lines from several threads never mix.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = app_log_line(message, std::chrono::system_clock::now());
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string clock_hhmm_at(std::chrono::system_clock::time_point now) {
    const std::uint64_t secs = unix_seconds(now);
    // Second 1700000000 gives 472222 hours, 22 modulo 24, and minute 13: "22:13".
    return fmt::format("{:02}:{:02}", (secs / 3600) % 24, (secs / 60) % 60);
}

std::string clock_hhmm() { return clock_hhmm_at(std::chrono::system_clock::now()); }

}  // namespace quarno::applog
