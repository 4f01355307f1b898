#pragma once
// One ZIP batch of a Drive recovery: its files read from the source into a
// stored archive built in memory and uploaded as "{KEY}_lote_{NNN}.zip", with
// the folder, name, skip and retry rules of single files. A batch of one
// file above 50 MiB is uploaded as that file instead.
//
// A file the source cannot give whole is left out of the archive and
// reported with its reason: a member cut short would look like the file to
// whoever opens the archive. The rest of the batch goes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/drive_call.hpp"
#include "cloud/drive_folders.hpp"
#include "cloud/zip_writer.hpp"
#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

inline constexpr std::uint64_t kSingleFileLimit = 52'428'800;

// A found file that a batch could not carry, and why.
struct LeftOut {
    std::uint64_t id = 0;
    std::string name;
    std::string reason;
};

struct ZipBatchResult {
    std::string name;              // the archive's name, or the file's own
    std::uint64_t files = 0;       // found files it carries (0: nothing was sent)
    std::vector<LeftOut> left_out; // files of the batch that are not in it
};

// The entry's bytes as the archive stores them: its extents (or `size` bytes
// from `offset`) in order, never more than `size` bytes in all.
ZipItem read_zip_item(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

Result<ZipBatchResult> upload_drive_zip_batches(const source::SourcePtr& source,
                                                const std::vector<fs::RecoveredEntry>& entries, const std::string& key,
                                                std::uint64_t number, DriveToken token,
                                                const std::optional<std::string>& root_id, bool by_ext,
                                                DriveUploadCache& cache);

}  // namespace quarno::cloud
