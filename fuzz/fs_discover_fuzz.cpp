// Volume discovery over an in-memory disk: MBR, GPT and every boot sector
// they point at come from the input.
#include "fs/volumes.hpp"
#include "fs_source_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto src = fuzz_source(data, size);
    if (!src) return 0;
    (void)quarno::fs::discover_volumes(*src);
    return 0;
}
