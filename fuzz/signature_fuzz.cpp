// The per-sector signature test and its helpers on arbitrary bytes, under
// every kind set the first two bytes choose.
#include <cstddef>
#include <cstdint>

#include "carve/signature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto kinds = static_cast<quarno::carve::KindMask>((data[0] | (data[1] << 8)) & quarno::carve::kAllKinds);
    data += 2;
    size -= 2;
    (void)quarno::carve::detect_signature(data, size, kinds);
    (void)quarno::carve::mpeg_frame_len(data, size);
    (void)quarno::carve::looks_like_text(data, size);
    return 0;
}
