// What the entry-listing test tools share: print each recovered entry as one
// saved-scan JSON line and, when asked, write its bytes out so that shell tests
// can compare them with the files the image was made from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fs/entry/entry_json.hpp"
#include "source/device_source.hpp"

namespace quarno::test_tools {

// Writes the entry's bytes to `path`: its runs joined, or `size` bytes from its
// offset when it has none. Reading stops at the end of the source.
inline void dump_entry(const source::DeviceSource& src, const fs::RecoveredEntry& e, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    auto write_span = [&](std::uint64_t offset, std::uint64_t length) {
        constexpr std::uint64_t kStep = 8u << 20;
        for (std::uint64_t done = 0; done < length;) {
            const auto got = source::read_at(src, offset + done, std::min(kStep, length - done));
            if (got.bytes.empty()) break;
            out.write(reinterpret_cast<const char*>(got.bytes.data()), static_cast<std::streamsize>(got.bytes.size()));
            done += got.bytes.size();
        }
    };
    if (e.runs.empty()) {
        write_span(e.offset, e.size);
    } else {
        for (const auto& r : e.runs) write_span(r.offset, r.length);
    }
}

// Prints one JSON line per entry; with a non-empty `dump_dir` also writes entry
// i's bytes to dump_dir/i.
inline void print_entries(const source::DeviceSource& src, const std::vector<fs::RecoveredEntry>& entries,
                          const std::string& dump_dir) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::printf("%s\n", fs::entry_to_json_text(entries[k]).c_str());
        if (!dump_dir.empty()) dump_entry(src, entries[k], dump_dir + "/" + std::to_string(k));
    }
}

}  // namespace quarno::test_tools
