/*
 * Grows a window's prefix until it holds the bytes a walk asks for. window_ensure() sizes a step
 * with window_growth(), then either widens the view over the lent chunk or moves to a WindowStore,
 * copying what is already at hand and reading the remainder. window_read() serves single ranges
 * and leaves the window as it was. Pointers into the prefix must be fetched again after growth,
 * since the bytes may have moved.
 */
#include "source/source_window.hpp"

#include <algorithm>
#include <cstring>

namespace quarno::source {

WindowStore& SourceWindow::store() {
    if (store_ != nullptr) return *store_;
    if (!own_store_) own_store_ = std::make_unique<WindowStore>();
    return *own_store_;
}

namespace {

// How many bytes from absolute offset `at` on the chunk holds.
std::uint64_t chunk_bytes_from(const ReadBytes& chunk, std::uint64_t at) {
    if (at < chunk.offset || at - chunk.offset >= chunk.bytes.size()) return 0;
    return chunk.bytes.size() - (at - chunk.offset);
}

}  // namespace

bool window_ensure(SourceWindow& w, std::uint64_t n) {
    // A request past the limit is refused at once, without reading or marking the window
    // exhausted, so smaller requests can still succeed.
    if (n > w.limit) return false;
    while (w.prefix.size_ < n && !w.exhausted) {
        const std::uint64_t have = w.prefix.size_;
        const std::uint64_t step = window_growth(*w.source, w.base, w.limit, have, n);
        if (step == 0) {
            w.exhausted = true;
            break;
        }
        // Example with the base at the start of a 1.5 MiB chunk: the first step shows 1 MiB of the
        // chunk. The next wants 2 MiB, so 1 MiB of prefix and 0.5 MiB of remaining chunk are
        // copied to the store and 0.5 MiB is read.
        const std::uint64_t want = have + step;
        const std::uint64_t in_chunk = chunk_bytes_from(w.chunk_, w.base);
        if (want <= in_chunk) {
            // Every byte is in the lent chunk already: serve it from there.
            w.prefix.data_ = w.chunk_.bytes.data() + (w.base - w.chunk_.offset);
            w.prefix.size_ = want;
            continue;
        }
        // Tested after the chunk case, so growth inside the lent chunk is neither charged to the
        // budget nor stopped.
        if (want > w.budget || (w.stop != nullptr && w.stop->load(std::memory_order_relaxed))) {
            w.abandoned = true;
            w.exhausted = true;
            break;
        }
        WindowStore& store = w.store();
        // Must be worked out before reserve(), which may move the store. When the prefix still
        // lies in the chunk, nothing in the store needs keeping and the prefix is copied in
        // afterwards.
        const bool in_store = have > 0 && w.prefix.data_ == store.data();
        // Growing at all means the source holds bytes from `base` on.
        const std::uint64_t most = std::min({w.limit, w.source->size - w.base, w.budget});
        std::uint8_t* mem = store.reserve(static_cast<std::size_t>(want), in_store ? static_cast<std::size_t>(have) : 0,
                                          static_cast<std::size_t>(most));
        if (!in_store && have > 0) std::memcpy(mem, w.prefix.data_, static_cast<std::size_t>(have));
        // What the chunk still holds is copied; only the rest is read.
        std::uint64_t filled = have;
        if (in_chunk > have) {
            const std::uint64_t n_copy = in_chunk - have;
            std::memcpy(mem + have, w.chunk_.bytes.data() + (w.base - w.chunk_.offset) + have, static_cast<std::size_t>(n_copy));
            filled += n_copy;
        }
        const ReadInto r = read_at_into(*w.source, w.base + filled,
                                        std::span(mem + filled, static_cast<std::size_t>(want - filled)), !w.tentative);
        w.unreadable += r.unreadable_sectors;
        if (w.tentative && r.unreadable_sectors > 0) {
            w.abandoned = true;
            w.exhausted = true;
            break;
        }
        w.prefix.data_ = mem;
        w.prefix.size_ = filled + r.bytes;
        // A read that brought nothing must end the loop, which would otherwise repeat the same
        // step forever.
        if (w.prefix.size_ == have) w.exhausted = true;
    }
    return w.prefix.size_ >= n;
}

std::vector<std::uint8_t> window_read(const SourceWindow& w, std::uint64_t pos, std::uint64_t len) {
    if (pos >= w.limit) return {};
    // After this cut `pos + len` is at most `limit`, so the sum below cannot overflow.
    len = std::min(len, w.limit - pos);
    if (pos + len <= w.prefix.size())
        return std::vector<std::uint8_t>(w.prefix.begin() + pos, w.prefix.begin() + pos + len);
    // Unreadable sectors met here are not added to `w.unreadable`.
    return read_at(*w.source, w.base + pos, len).bytes;
}

}  // namespace quarno::source
