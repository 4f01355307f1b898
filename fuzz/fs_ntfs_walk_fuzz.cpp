// The NTFS volume walk over an in-memory image: boot sector, the MFT's own
// run list and every record come from the input. Entries must keep their
// runs inside the source and within their size.
#include "fs/ntfs/ntfs.hpp"
#include "fs_source_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto src = fuzz_source(data, size);
    if (!src) return 0;
    for (const auto& e : quarno::fs::ntfs::ntfs_walk(*src, 0)) {
        std::uint64_t covered = 0;
        for (const auto& r : e.runs) {
            if (r.offset > size || r.length > size - r.offset) __builtin_trap();
            covered += r.length;
        }
        if (e.runs.empty() || covered > e.size || e.runs.front().offset != e.offset) __builtin_trap();
        if (e.folder.empty() || e.folder.front() != '/') __builtin_trap();
    }
    return 0;
}
