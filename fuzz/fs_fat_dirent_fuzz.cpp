// The FAT directory-entry parser, short names and dates on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fs/fat/fat32.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quarno::ByteView bytes(data, size);
    (void)quarno::fs::fat::parse_fat_directory(bytes);
    // A size that is not a multiple of 32 ends in a short slice: 40 bytes give entries of 32 and
    // 8.
    for (std::size_t at = 0; at < size; at += 32) {
        const auto entry = bytes.subspan(at, std::min<std::size_t>(32, size - at));
        (void)quarno::fs::fat::fat_short_name(entry, (data[at] & 1) != 0);
        // The date read at offset 24 ends at byte 26, so shorter slices skip it.
        if (entry.size() >= 26)
            (void)quarno::fs::fat::fat_modified(quarno::le16(entry.data() + 24), quarno::le16(entry.data() + 22));
    }
    return 0;
}
