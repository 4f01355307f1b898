// Lists what volume discovery finds on an image, one JSON object per line in
// the saved-scan form, so that shell tests can compare it with other tools.
//
//   quarno_fs_list IMAGE               entries of every volume found
//   quarno_fs_list --dump DIR IMAGE    also writes entry i's bytes to DIR/i
//                                      (its runs joined, or size bytes
//                                      from its offset when it has none)
//   quarno_fs_list --fat START IMAGE   only the FAT32 walk at byte START
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "entry_dump.hpp"
#include "fs/fat/fat32.hpp"
#include "fs/volumes.hpp"
#include "source/device_source.hpp"

namespace {

int usage() {
    std::fputs("usage: quarno_fs_list [--dump DIR] [--fat START] IMAGE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dump_dir;
    std::optional<std::uint64_t> fat_start;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dump") == 0) {
            dump_dir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--fat") == 0) {
            fat_start = quarno::parse_u64(argv[i + 1]);
            if (!fat_start) return usage();
        } else {
            break;
        }
    }
    if (i + 1 != argc) return usage();
    auto src = quarno::source::open_source(argv[i]);
    if (!src) {
        std::fprintf(stderr, "%s\n", src.error().report().c_str());
        return 1;
    }
    const auto entries = fat_start ? quarno::fs::fat::fat32_walk(**src, *fat_start)
                                   : quarno::fs::discover_volumes(**src);
    quarno::test_tools::print_entries(**src, entries, dump_dir);
    return 0;
}
