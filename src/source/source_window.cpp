#include "source/source_window.hpp"

#include <algorithm>

namespace quarno::source {

bool window_ensure(SourceWindow& w, std::uint64_t n) {
    if (n > w.limit) return false;
    while (w.prefix.size() < n && !w.exhausted) {
        const std::uint64_t have = w.prefix.size();
        if (have >= w.limit) {
            w.exhausted = true;
            return false;
        }
        const std::uint64_t step = std::min(std::max(n - have, kWindowGrowStep), w.limit - have);
        ReadResult r = read_at(*w.source, w.base + have, step);
        w.unreadable += r.unreadable_sectors;
        if (r.bytes.empty()) {
            w.exhausted = true;
        } else if (w.prefix.empty()) {
            w.prefix = std::move(r.bytes);
        } else {
            w.prefix.insert(w.prefix.end(), r.bytes.begin(), r.bytes.end());
        }
    }
    return w.prefix.size() >= n;
}

std::vector<std::uint8_t> window_read(const SourceWindow& w, std::uint64_t pos, std::uint64_t len) {
    if (pos >= w.limit) return {};
    len = std::min(len, w.limit - pos);
    if (pos + len <= w.prefix.size())
        return std::vector<std::uint8_t>(w.prefix.begin() + static_cast<std::ptrdiff_t>(pos),
                                         w.prefix.begin() + static_cast<std::ptrdiff_t>(pos + len));
    return read_at(*w.source, w.base + pos, len).bytes;
}

}  // namespace quarno::source
