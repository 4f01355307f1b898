#include "gui/api/log_tail.hpp"

#include <algorithm>
#include <fstream>

#include "core/text.hpp"

namespace quarno::gui {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A tail this long without enough line feeds ends the search: its first,
// partial line is left out rather than reading a huge file whole.
constexpr std::size_t kMaxTail = 4 * 1024 * 1024;

}  // namespace

std::vector<std::string> newest_log_lines(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in || count == 0) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};

    // Read backwards until the tail holds `count` whole lines (count line
    // feeds before the last line's end), the file's start, or the cap.
    std::string tail;
    std::uint64_t start = static_cast<std::uint64_t>(size);
    const auto breaks = [&] {
        const std::size_t n = std::count(tail.begin(), tail.end(), '\n');
        return tail.ends_with('\n') ? n - 1 : n;
    };
    while (start > 0 && breaks() < count && tail.size() < kMaxTail) {
        const std::uint64_t len = std::min<std::uint64_t>(kChunk, start);
        start -= len;
        std::string chunk(len, '\0');
        in.seekg(static_cast<std::streamoff>(start));
        if (!in.read(chunk.data(), static_cast<std::streamsize>(len))) return {};
        tail.insert(0, chunk);
    }

    std::vector<std::string_view> lines;
    std::string_view rest(tail);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    while (lines.size() < count) {
        const std::size_t lf = rest.rfind('\n');
        // Without a line feed before it, the first piece is a whole line only
        // when the tail reaches the file's start.
        if (lf == std::string_view::npos && start > 0) break;
        std::string_view line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest = rest.substr(0, lf);
    }

    std::vector<std::string> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(utf8_lossy(line));
    }
    return out;
}

}  // namespace quarno::gui
