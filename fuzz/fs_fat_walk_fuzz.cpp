// The FAT32 volume walk over an in-memory image: boot sector, FAT chains and
// directory tree all come from the input.
#include "fs/fat/fat32.hpp"
#include "fs_source_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto src = fuzz_source(data, size);
    if (!src) return 0;
    for (const auto& e : quarno::fs::fat::fat32_walk(*src, 0)) {
        std::uint64_t covered = 0;
        for (const auto& r : e.runs) covered += r.length;
        if (covered > e.size || (!e.runs.empty() && e.runs.front().offset != e.offset)) __builtin_trap();
    }
    return 0;
}
