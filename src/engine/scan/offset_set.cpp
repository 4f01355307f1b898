/*
 * An open-addressing hash table with linear probing: insert and contains both go through slot_of,
 * which yields the key's own slot or the free one ending its probe.
 */
#include "engine/scan/offset_set.hpp"

namespace quarno::engine {

// The mask needs a power-of-two table, and the probe ends only because a free slot remains;
// callers rule out an empty table first.
std::size_t OffsetSet::slot_of(std::uint64_t key) const {
    // Offsets are often multiples of large powers of two: mix before masking.
    std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (slots_[i] != 0 && slots_[i] != key) i = (i + 1) & mask;
    return i;
}

void OffsetSet::grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    for (const std::uint64_t key : old)
        if (key != 0) slots_[slot_of(key)] = key;
}

void OffsetSet::insert(std::uint64_t offset) {
    if (offset == kLast) {
        has_last_ = true;
        return;
    }
    // Growing comes before the slot reference, which it would invalidate. With 64 slots and 48
    // held, 196 > 192 doubles the table.
    if (4 * (count_ + 1) > 3 * slots_.size()) grow();
    std::uint64_t& slot = slots_[slot_of(offset + 1)];
    if (slot == 0) ++count_;
    slot = offset + 1;
}

bool OffsetSet::contains(std::uint64_t offset) const {
    if (offset == kLast) return has_last_;
    if (slots_.empty()) return false;
    return slots_[slot_of(offset + 1)] != 0;
}

bool OffsetSet::operator==(const OffsetSet& other) const {
    if (size() != other.size() || has_last_ != other.has_last_) return false;
    for (const std::uint64_t key : slots_)
        if (key != 0 && !other.contains(key - 1)) return false;
    return true;
}

}  // namespace quarno::engine
