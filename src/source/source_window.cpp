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
        // Never more than the source still holds: the limit may be a cap far
        // beyond the source's end.
        const std::uint64_t at = w.base + have;
        const std::uint64_t left = at < w.source->size ? w.source->size - at : 0;
        const std::uint64_t step = std::min({std::max(n - have, kWindowGrowStep), w.limit - have, left});
        if (step == 0) {
            w.exhausted = true;
            break;
        }
        // Read straight into the prefix's tail; its capacity grows
        // geometrically, so a long walk neither copies nor faults per step.
        w.prefix.resize(static_cast<std::size_t>(have + step));
        const ReadInto r = read_at_into(*w.source, w.base + have,
                                        std::span(w.prefix.data() + have, static_cast<std::size_t>(step)));
        w.prefix.resize(static_cast<std::size_t>(have + r.bytes));
        w.unreadable += r.unreadable_sectors;
        if (r.bytes == 0) w.exhausted = true;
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
