#pragma once
// The rclone route of a Drive recovery without a Google token: `rclone rcat`
// receives one found file on its standard input. The remote, its credentials
// and its configuration file belong to rclone; the program only names them.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/folder_names.hpp"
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
// trimmed id when one is given. The name is the entry's upload name unless
// `name` gives the free name it was handed.
std::vector<std::string> rclone_arguments(const fs::RecoveredEntry& entry, std::string_view remote,
                                          std::string_view root_id, const std::string& config_path, bool by_ext,
                                          const std::string* name = nullptr);

// Whether the configuration file defines the remote (a "[remote]" section):
// without one, rclone has nowhere to send the files.
bool rclone_remote_configured(std::string_view remote, const std::string& config_path);

// What the rclone uploads of one run share: the names of each destination
// folder, listed once per run.
struct RcloneNames {
    std::mutex lock;
    std::map<std::string, FolderNames> folders;  // subfolder ("" without by_ext) -> names
    std::mutex list_lock;                        // held while a folder is listed
};

// The files of one folder of the remote (name, size) as `rclone lsjson` gives
// them; a folder that does not exist yet, or a listing that fails, holds none.
std::vector<std::pair<std::string, std::uint64_t>> list_rclone_folder(std::string_view remote, std::string_view root_id,
                                                                      const std::string& config_path,
                                                                      const std::string& subfolder);

// Refuses a remote that is not a plain name and a configuration path that
// could read as an option.
Status check_rclone_target(std::string_view remote, std::string_view config_path);

// Streams the entry into `rclone rcat`. A failed write or a short source kills
// the child before its input closes (so no partial file is committed); the
// child is always reaped and its standard error drained while it runs. As on
// the Drive route, a file already there with the same name and size is not
// sent again, and a name held by another file is never replaced: the entry
// takes a free name ("FOTO (2).JPG").
Status drive_upload_rclone(const source::SourcePtr& source, const fs::RecoveredEntry& entry,
                           std::string_view remote, std::string_view root_id, const std::string& config_path,
                           bool by_ext, RcloneNames& names);

}  // namespace quarno::cloud
