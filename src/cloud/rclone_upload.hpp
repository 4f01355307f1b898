#pragma once
// The rclone route of a Drive recovery without a Google token: `rclone rcat`
// receives one found file on its standard input. The remote, its credentials
// and its configuration file belong to rclone; the program only names them.
//
// Nothing on the remote is ever written over, and a name only ever holds a
// whole file: the bytes go to a temporary name of the folder first
// (rclone_listing.hpp), which takes the real name with `rclone moveto
// --ignore-existing` once rclone has them all, and which is removed when the
// upload stops, fails or finds the name taken.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/folder_names.hpp"
#include "cloud/rclone_listing.hpp"
#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

// The remote with every trailing ":" removed.
std::string rclone_remote_name(std::string_view remote);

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

// One folder of the remote as the uploads of a run see it, listed once per run.
struct RcloneFolderNames {
    std::optional<Error> failure;  // the listing failed: every file of the folder fails with this
    FolderNames names;
    std::map<std::string, std::vector<RcloneFile>> files;  // folded name -> the files listed under it
};

// What the rclone uploads of one run share: the names of each destination folder.
struct RcloneNames {
    std::mutex lock;
    std::map<std::string, RcloneFolderNames> folders;  // subfolder ("" without by_ext) -> names
    std::mutex list_lock;                              // held while a folder is listed
};

// Refuses a remote that is not a plain name and a configuration path that
// could read as an option.
Status check_rclone_target(std::string_view remote, std::string_view config_path);

// Uploads one found file. A file the source cannot give whole fails with
// the reason and sends nothing. The folder is listed once per run; when that
// fails, the file fails with rclone's reason and nothing is sent. A file
// already there under the name with the same size and the same checksum is
// not sent again; any other file there keeps its name and the entry takes a
// free one ("FOTO (2).JPG"). The bytes stream into `rclone rcat` under a
// temporary name, which takes the chosen name only when whole; when the
// upload stops (the program closing, a failed write, rclone failing) the
// temporary name is removed.
Status drive_upload_rclone(const source::SourcePtr& source, const fs::RecoveredEntry& entry,
                           std::string_view remote, std::string_view root_id, const std::string& config_path,
                           bool by_ext, RcloneNames& names);

}  // namespace quarno::cloud
