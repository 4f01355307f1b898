// Runs the raw-byte scanners over an image, one JSON object per line in the
// saved-scan form, so that shell tests can check what they find.
//
//   quarno_fs_raw_scan [--dump DIR] [--block BYTES] exfat HEAP_OFFSET CLUSTER_SIZE IMAGE
//   quarno_fs_raw_scan [--dump DIR] [--block BYTES] ntfs PARTITION_BASE CLUSTER_SIZE IMAGE
//
// The image is read in blocks (the whole image by default) and each block is
// handed to the scanner with its absolute offset. --dump writes entry i's
// bytes to DIR/i: its runs joined, or size bytes from its offset.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "entry_dump.hpp"
#include "fs/exfat/exfat.hpp"
#include "fs/ntfs/ntfs.hpp"
#include "source/device_source.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: quarno_fs_raw_scan [--dump DIR] [--block BYTES] (exfat HEAP_OFFSET | ntfs PARTITION_BASE) "
        "CLUSTER_SIZE IMAGE\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dump_dir;
    std::optional<std::uint64_t> block_size;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dump") == 0) {
            dump_dir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--block") == 0) {
            block_size = quarno::parse_u64(argv[i + 1]);
            if (!block_size || *block_size == 0) return usage();
        } else {
            break;
        }
    }
    if (argc - i != 4) return usage();
    const std::string kind = argv[i];
    const auto base = quarno::parse_u64(argv[i + 1]);
    const auto cluster = quarno::parse_u64(argv[i + 2]);
    if ((kind != "exfat" && kind != "ntfs") || !base || !cluster) return usage();
    auto src = quarno::source::open_source(argv[i + 3]);
    if (!src) {
        std::fprintf(stderr, "%s\n", src.error().report().c_str());
        return 1;
    }
    const auto& source = **src;
    const std::uint64_t step = block_size.value_or(source.size);
    std::vector<quarno::fs::RecoveredEntry> entries;
    for (std::uint64_t at = 0; at < source.size; at += step) {
        const auto block = quarno::source::read_at(source, at, step).bytes;
        auto found = kind == "exfat" ? quarno::fs::exfat::exfat_scan_entry_sets(block, *base, *cluster)
                                     : quarno::fs::ntfs::ntfs_scan_raw_records(block, at, *base, *cluster);
        entries.insert(entries.end(), found.begin(), found.end());
    }
    quarno::test_tools::print_entries(source, entries, dump_dir);
    return 0;
}
