// The exFAT entry-set scanner over arbitrary bytes; the first byte picks the
// cluster size. Every entry has a name without separators and a size the
// scanner accepts.
#include <cstddef>
#include <cstdint>

#include "fs/exfat/exfat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint64_t cluster = std::uint64_t(512) << (data[0] % 16);
    const quarno::ByteView bytes(data + 1, size - 1);
    for (const auto& e : quarno::fs::exfat::exfat_scan_entry_sets(bytes, 0x100000, cluster)) {
        if (e.name.empty() || e.name.find('/') != std::string::npos || e.size == 0 || e.size > 0xC7FFFFFFFULL)
            __builtin_trap();
        if (e.offset < 0x100000 || !e.runs.empty() || e.folder != "/_exFAT") __builtin_trap();
    }
    return 0;
}
