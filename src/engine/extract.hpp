#pragma once
// Reading a found file's bytes back from the source by its record, and writing
// the whole file into a folder the user chose.
//
// A file's bytes are its runs joined in order, or, for a record without runs,
// the `size` bytes that start at `offset`. Every read goes through read_at, so
// unreadable sectors arrive as zeros and the source's end simply ends a run.
// Both functions work on the caller's copy of the record and may run on
// several threads over one shared source; they take no lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// Reads and the write buffer of a recovery are this large, whatever the
// file's size, so one recovery never holds more than about 2 MiB.
inline constexpr std::uint64_t kRecoverChunkBytes = 1u << 20;

// The first min(size, cap) bytes of the file. Never fails: bytes beyond the
// source's end are simply missing, so the buffer may be shorter or empty.
std::vector<std::uint8_t> read_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                                           std::uint64_t cap);

// The place of the entry below an output folder, as the components that
// recover_entry_to_folder joins: the folder's components and then the file
// name. Names from disks are hostile input, so every component is made safe
// to join: "", "." and ".." folder components are dropped, '/', '\', ':' and
// control characters become '_', and a component made only of dots and
// spaces (which Windows would shorten to ".." or nothing) has its dots
// replaced. The result never names anything outside the output folder.
std::vector<std::string> recovery_path_components(const fs::RecoveredEntry& entry);

// Writes the whole file to <out_dir>/<folder components>/<name>, creating the
// folders, and gives the path written. When a file of exactly `size` bytes is
// already there it is taken as done: nothing is read or written. A run that
// reaches past the source's end is cut there and the shorter file still
// counts as written. Errors (folder creation, file creation, a write, the
// final flush) carry the system's own message; a partly written file stays.
Result<std::filesystem::path> recover_entry_to_folder(const source::DeviceSource& source,
                                                      const fs::RecoveredEntry& entry,
                                                      const std::filesystem::path& out_dir);

}  // namespace quarno::engine
