// The mp3 end finder on arbitrary bytes behind windows of every shape.
#include "end_finder_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quarno::fuzzing::run_end_finder(data, size, quarno::carve::FileKind::Mp3);
}
