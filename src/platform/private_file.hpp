#pragma once
// Small files that hold one user's settings and secrets. A file is written
// whole or not at all: the bytes go to a temporary file beside it (created
// exclusively, mode 0600), are flushed to the disk, and the temporary file is
// renamed over the old one; a reader never sees half a file and a failed
// write (a full disk) leaves the old file as it was. Writers of one file take
// that file's lock (within the process and across processes), so two saves
// never interleave: the later one's content stays.
//
// Thread-safe.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quarno::platform {

// Creates `dir` (and its missing parents) with the folder itself private to
// the user (0700). An existing folder of the user's loses its group and
// other permissions.
Status ensure_private_dir(const std::filesystem::path& dir);

// Replaces `file` with `bytes` as described above (mode 0600).
Status write_file_whole(const std::filesystem::path& file, std::string_view bytes);

// Creates `file` with `bytes` (mode 0600) only when it does not exist yet.
// Gives true when this call created it, false when it was already there.
Result<bool> create_file_exclusive(const std::filesystem::path& file, std::string_view bytes);

// The whole content of a file.
Result<std::string> read_file_whole(const std::filesystem::path& file);

// Renames `from` to `to` (same folder).
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarno::platform
