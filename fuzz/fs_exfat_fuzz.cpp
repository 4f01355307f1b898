// The exFAT entry-set scanner over arbitrary bytes, then each set's cluster
// chain followed through a FAT that is the same bytes; the first byte picks
// the cluster size. Every entry has a name without separators and a size the
// scanner accepts; runs are merged, cover the file exactly and lie in the heap.
#include <cstddef>
#include <cstdint>

#include "fs/exfat/exfat.hpp"
#include "fs_source_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint64_t cluster = std::uint64_t(512) << (data[0] % 16);
    const quarno::ByteView bytes(data + 1, size - 1);
    constexpr std::uint64_t kHeap = 0x100000;
    auto src = fuzz_source(data + 1, size - 1);
    if (!src) return 0;
    quarno::fs::exfat::ExfatChains chains(*src, {kHeap, cluster, 0, (size - 1) / 4});
    for (const auto& set : quarno::fs::exfat::exfat_scan_sets(bytes, kHeap, cluster)) {
        const auto& e = set.entry;
        if (e.name.empty() || e.name.find('/') != std::string::npos || e.size == 0 || e.size > 0xC7FFFFFFFULL)
            __builtin_trap();
        if (e.offset < kHeap || !e.runs.empty() || e.folder != "/_exFAT" || set.first_cluster < 2) __builtin_trap();
        const auto runs = chains.runs(set.first_cluster, e.size);
        if (!runs) continue;
        std::uint64_t covered = 0;
        for (std::size_t i = 0; i < runs->size(); ++i) {
            const auto& r = (*runs)[i];
            if (r.offset < kHeap || (r.offset - kHeap) % cluster != 0 || r.length == 0) __builtin_trap();
            if (i > 0 && (*runs)[i - 1].offset + (*runs)[i - 1].length == r.offset) __builtin_trap();
            covered += r.length;
        }
        if (covered != e.size || runs->front().offset != e.offset) __builtin_trap();
    }
    return 0;
}
