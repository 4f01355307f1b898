// One MFT file record, its run list and the raw-block scan over arbitrary
// bytes; the first byte picks the cluster size. Runs may never cover more
// than the size, and the first run is the entry's offset.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/ntfs.hpp"

namespace {

void check_runs(const std::vector<quarno::fs::ByteRun>& runs, std::uint64_t size) {
    std::uint64_t covered = 0;
    for (const auto& r : runs) {
        if (__builtin_add_overflow(covered, r.length, &covered)) __builtin_trap();
    }
    if (covered > size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint64_t cluster = std::uint64_t(512) << (data[0] % 8);
    const quarno::ByteView bytes(data + 1, size - 1);
    using namespace quarno::fs::ntfs;

    std::vector<std::uint8_t> record(bytes.begin(), bytes.end());
    if (auto rec = ntfs_parse_record(record, 1 << 20, cluster, 0x10000)) check_runs(rec->runs, rec->size);
    check_runs(ntfs_decode_runs(bytes, 100000, 0, cluster), 100000);
    for (const auto& e : ntfs_scan_raw_records(bytes, 0x200000, 1 << 20, cluster)) {
        check_runs(e.runs, e.size);
        if (e.runs.empty() || e.runs.front().offset != e.offset || e.folder != "/_NTFS_MFT") __builtin_trap();
    }
    (void)ntfs_boot_geometry(bytes);
    return 0;
}
