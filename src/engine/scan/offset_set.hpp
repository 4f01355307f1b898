#pragma once
// A set of source offsets held flat: one 8-byte slot per offset in a table at
// most three quarters full, instead of a node and a bucket per offset. A scan
// of millions of files keeps two of these (every listed offset, and those
// found live), so the difference is some 60 bytes per file.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quarno::engine {

class OffsetSet {
public:
    OffsetSet() = default;
    OffsetSet(std::initializer_list<std::uint64_t> offsets) {
        for (const std::uint64_t o : offsets) insert(o);
    }

    void insert(std::uint64_t offset);
    bool contains(std::uint64_t offset) const;
    std::size_t size() const { return count_ + (has_last_ ? 1 : 0); }
    void clear() {
        slots_.clear();
        count_ = 0;
        has_last_ = false;
    }
    // The same offsets, whatever order they were inserted in.
    bool operator==(const OffsetSet& other) const;

private:
    // A slot holds offset + 1; 0 is free. The one offset that + 1 would
    // wrap (the largest) is kept aside.
    static constexpr std::uint64_t kLast = ~std::uint64_t{0};
    std::size_t slot_of(std::uint64_t key) const;
    void grow();

    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
    bool has_last_ = false;
};

}  // namespace quarno::engine
