#pragma once
// The desktop's activity log, quarno_app.log in the application-data folder:
// one line "[<seconds since 1970>] <message>" per event, appended by the
// window, the request handlers and the background jobs. The page's bell shows
// its newest lines. Separate from the levelled logger on standard error.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarno::applog {

inline constexpr const char* kAppLogName = "quarno_app.log";

// <config_dir>/quarno_app.log. Creates nothing.
std::filesystem::path app_log_path();

// Appends one line to the log with a single write, creating the folders and
// the file when missing. Never fails towards its caller: a line that cannot be
// written is lost.
void app_log(std::string_view message);

// The line app_log writes for `message` at `now`. Carriage returns and line
// feeds inside the message become spaces: logged values come from disks, file
// names and servers, and one of them must not forge a line of its own in the
// log that the notification bell reads back.
std::string app_log_line(std::string_view message, std::chrono::system_clock::time_point now);

// The UTC time of day as "HH:MM" (no time zone applied).
std::string clock_hhmm();
std::string clock_hhmm_at(std::chrono::system_clock::time_point now);

}  // namespace quarno::applog
