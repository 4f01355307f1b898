#pragma once
// How the ZIP mode of a Drive recovery splits its selection: one group per
// extension, each group cut into numbered batches small enough to build in
// memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/entry/recovered_entry.hpp"

namespace quarno::cloud {

inline constexpr std::size_t kZipBatchMaxFiles = 1000;
inline constexpr std::uint64_t kZipBatchMaxBytes = 52'428'800;  // on the entries' recorded sizes

struct ZipBatch {
    std::string key;            // group key
    std::uint64_t number = 0;   // from 1 within its group
    std::vector<fs::RecoveredEntry> entries;
};

// "OUTROS" for an extension that is blank, else the extension with a-z upper-cased.
std::string zip_group_key(const fs::RecoveredEntry& entry);

// Groups in ascending byte order of their key; within a group the entries keep
// their order and a batch closes before it would pass 1000 files or 50 MiB
// (a single larger file forms a batch of its own).
std::vector<ZipBatch> plan_zip_batches(const std::vector<fs::RecoveredEntry>& entries);

// "{KEY}_lote_{number:03}.zip".
std::string zip_archive_name(std::string_view key, std::uint64_t number);

}  // namespace quarno::cloud
