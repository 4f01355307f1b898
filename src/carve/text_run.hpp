#pragma once
// The bytes a carved text run (txt, xml) is made of, and where a run ends.
#include <array>
#include <cstdint>

#include "source/device_source.hpp"

namespace quarno::carve {

// Printable ASCII, TAB, LF, CR and every byte from 0x80 on; not DEL.
inline constexpr std::array<bool, 256> kTextByte = [] {
    std::array<bool, 256> t{};
    for (int b = 0x20; b < 0x100; ++b) t[b] = b != 0x7F;
    t['\t'] = t['\n'] = t['\r'] = true;
    return t;
}();

// The first byte of [begin, end) that is not a text byte, or `end`. Sixteen
// bytes a step where the processor allows: text runs are carved through
// megabytes at a time.
const std::uint8_t* find_non_text(const std::uint8_t* begin, const std::uint8_t* end);

// The absolute offset of the first byte at or after `from` that is not a
// text byte, or the source's size when text runs to its end.
std::uint64_t text_run_end(const source::DeviceSource& source, std::uint64_t from);

}  // namespace quarno::carve
