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
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// Reads and the write buffer of a recovery are this large, whatever the
// file's size, so one recovery never holds more than about 2 MiB.
inline constexpr std::uint64_t kRecoverChunkBytes = 1u << 20;

// A file's length (its runs joined, or `size`) and how much of it the source
// holds: a run that reaches past the source's end is cut there, as when an
// image was copied only in part.
struct EntryLength {
    std::uint64_t whole = 0;
    std::uint64_t readable = 0;
    bool complete() const { return readable == whole; }
};
EntryLength entry_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

// The start of the reason given for a file the source cannot give whole.
inline constexpr const char* kIncompleteEntry = "Arquivo incompleto na origem";

// "Arquivo incompleto na origem: só N de M bytes puderam ser lidos".
std::string incomplete_entry_text(const EntryLength& length);

// The whole length, or the error above when the source holds less of it: a
// copy that would be cut short must never count as the file.
Result<std::uint64_t> whole_entry_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

// The first min(size, cap) bytes of the file. Never fails: bytes beyond the
// source's end are simply missing, so the buffer may be shorter or empty.
std::vector<std::uint8_t> read_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                                           std::uint64_t cap);

// Hands the file's bytes (its runs, or `size` bytes from `offset`) to `sink`
// in order, in reads of kRecoverChunkBytes. A run that reaches past the
// source's end is cut there. Stops at the sink's first error and gives it.
Status visit_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                         const std::function<Status(std::span<const std::uint8_t>)>& sink);

// Copies the file's bytes into `out` (see visit_entry_bytes) and flushes it.
// Gives the first write error.
Status write_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                         platform::OutputFile& out);

// One entry recovered as a run of its own (see FolderRecovery): written to
// <out_dir>/<folder components>/<name>, or to a free name when that is taken,
// or left alone when an earlier recovery of it is already there.
Result<std::filesystem::path> recover_entry_to_folder(const source::DeviceSource& source,
                                                      const fs::RecoveredEntry& entry,
                                                      const std::filesystem::path& out_dir);

}  // namespace quarno::engine
