#pragma once
// The rclone route of a Drive recovery without a Google token: `rclone rcat`
// receives one found file on its standard input. The remote, its credentials
// and its configuration file belong to rclone; the program only names them.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

// The remote with every trailing ":" removed.
std::string rclone_remote_name(std::string_view remote);

// The first of the usual install places that holds a regular file, else
// "rclone" (looked up on PATH).
std::string rclone_program();

// rcat, the destination ("remote:EXT/name" with `by_ext`, "remote:name"
// otherwise), --config and the path, and --drive-root-folder-id with the
// trimmed id when one is given.
std::vector<std::string> rclone_arguments(const fs::RecoveredEntry& entry, std::string_view remote,
                                          std::string_view root_id, const std::string& config_path, bool by_ext);

// Refuses a remote that is not a plain name and a configuration path that
// could read as an option.
Status check_rclone_target(std::string_view remote, std::string_view config_path);

// Streams the entry into `rclone rcat`. A failed write or a short source kills
// the child before its input closes (so no partial file is committed); the
// child is always reaped and its standard error drained while it runs.
Status drive_upload_rclone(const source::SourcePtr& source, const fs::RecoveredEntry& entry,
                           std::string_view remote, std::string_view root_id, const std::string& config_path,
                           bool by_ext);

}  // namespace quarno::cloud
