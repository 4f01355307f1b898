#pragma once
// The newest lines of the application log, read from its end only: the log
// only grows, and the bell asks for it every few seconds.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quarno::gui {

// At most `count` lines, newest first. A line ends at a line feed (a final
// line feed makes no empty line; a carriage return before it is dropped) and
// is decoded as lossy UTF-8 on its own, so one undecodable byte spoils one
// line, not the list. A missing or unreadable file gives no lines.
std::vector<std::string> newest_log_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace quarno::gui
