#pragma once
// One found file as the file-system readers describe it: where its bytes lie
// on the source, which layer found it and what state it is in. Entries are
// plain values; a scan job owns its list and everything else works on copies.
// A scan may hold millions of them: the texts that many entries repeat are
// shared or interned and the optional ones cost a pointer, so an ordinary
// entry is 144 bytes plus its name past 15 bytes, its runs and its date.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/entry/compact_text.hpp"
#include "fs/entry/shared_text.hpp"

namespace quarno::fs {

struct ByteRun {
    std::uint64_t offset = 0;  // absolute on the source
    std::uint64_t length = 0;
    bool operator==(const ByteRun&) const = default;
};

struct RecoveredEntry {
    std::uint64_t id = 0;  // 0 as a reader builds it; numbered by the scan
    std::string name;
    SharedText folder;   // "/"-separated from the volume root, "/" for the root;
                         // one copy for all the files of a folder
    InternedText ext;    // see ext_of_name
    std::uint64_t size = 0;
    std::uint64_t offset = 0;   // first data byte; the first run's offset when runs exist
    std::vector<ByteRun> runs;  // file order; may cover less than size, never more
    InternedText source_layer;  // "FAT32", "NTFS" or "exFAT"
    InternedText status;        // "active", "deleted", "overwritten" or "recovered"
    OptionalText modified;
    OptionalText recovered_at;
    // The data lies inside the file's own NTFS record, whose place on the
    // source was found directly: no partition base moves it. Known only while
    // a scan runs (a saved scan does not keep it).
    bool resident = false;
    bool operator==(const RecoveredEntry&) const = default;
};

// The extension every reader records: the text after the last '.', 1 to 10
// bytes, ASCII-lower-cased; "bin" when there is none or it is longer.
std::string ext_of_name(const std::string& name);

}  // namespace quarno::fs
