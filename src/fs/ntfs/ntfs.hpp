#pragma once
// NTFS: file records of the master file table, their data runs, the walk of a
// volume's MFT and the scan of raw blocks for loose records.
//
// The parsers work on bytes only (span in, result out); only ntfs_walk reads
// the source. Nothing here fails: damaged structures give shorter results.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/endian.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "fs/entry/walk_control.hpp"
#include "source/device_source.hpp"

namespace quarno::fs::ntfs {

// What one file record says about its file.
struct MftRecord {
    std::string name;
    std::vector<ByteRun> runs;  // absolute byte extents on the source, file order
    std::uint64_t parent = 0;   // record number of the parent directory
    std::uint64_t size = 0;
    bool directory = false;
    bool deleted = false;  // the record is not in use
    bool resident = false;  // the runs point into the record itself
    bool operator==(const MftRecord&) const = default;
};

// Parses one file record. The bytes are changed in place by the update-sequence
// fix-ups, so pass a copy when the original is still needed. Cluster numbers
// become partition_base + cluster * cluster_size; resident data is located at
// record_offset (the record's absolute offset on the source). Nothing for a
// record that is not a file record, is damaged before any name, or names one
// of the volume's own '$' metadata files.
std::optional<MftRecord> ntfs_parse_record(std::span<std::uint8_t> record, std::uint64_t partition_base,
                                           std::uint64_t cluster_size, std::uint64_t record_offset);

// Decodes a non-resident data attribute's run list (`area` runs from the
// run-list offset to the attribute's end) into absolute extents, never longer
// in total than `real_size`. Sparse stretches add no extent.
std::vector<ByteRun> ntfs_decode_runs(ByteView area, std::uint64_t real_size, std::uint64_t partition_base,
                                      std::uint64_t cluster_size);

// The boot-sector values the walk works from; nothing when the sector is not
// an NTFS boot sector this reader can use.
struct NtfsGeometry {
    std::uint64_t cluster_size = 0;
    std::uint64_t record_size = 0;
    std::uint64_t mft_offset = 0;  // from the volume start
    std::uint64_t volume_size = 0; // 0 when the sector does not say
};
std::optional<NtfsGeometry> ntfs_boot_geometry(ByteView boot_sector);

// Every regular file with data that the volume at `start` lists in its MFT,
// with folder paths from the volume root. Never fails. Each folder's path is
// built once (cut as folder_text.hpp says); runs never reach past the volume
// or the file's size. The walk ends early, with what it has, when the
// control's stop flag is set; files past its budget are dropped.
std::vector<RecoveredEntry> ntfs_walk(const source::DeviceSource& source, std::uint64_t start,
                                      const WalkControl& control = {});

// The files of the loose 1024-byte file records found at 512-byte steps of a
// raw block whose first byte lies at `block_offset` on the source, in block
// order, all in the folder "/_NTFS_MFT".
std::vector<RecoveredEntry> ntfs_scan_raw_records(ByteView block, std::uint64_t block_offset,
                                                  std::uint64_t partition_base, std::uint64_t cluster_size);

// The same for the records that begin within [from, to) of `block` (a record
// may end past `to`): consecutive ranges give what one scan gives.
std::vector<RecoveredEntry> ntfs_scan_raw_records(ByteView block, std::uint64_t block_offset,
                                                  std::uint64_t partition_base, std::uint64_t cluster_size,
                                                  std::size_t from, std::size_t to);

}  // namespace quarno::fs::ntfs
