#pragma once
// Talking to rclone about one folder of a remote: listing its files with
// their checksums, and the commands around an upload (give a file its name,
// remove one). rclone's exit code 3, "directory not found", is the one failed
// listing that means the folder holds nothing; any other failure is tried
// again a few times and then reported, never taken for an empty folder, so
// that nothing on the remote is written over on the strength of a listing
// that did not happen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace quarno::cloud {

// What a missing rclone is reported as.
inline constexpr const char* kRcloneMissing = "rclone não está instalado (instale o pacote rclone: apt install rclone)";

// One folder of a remote as rclone's commands name it.
struct RcloneFolder {
    std::string remote;                    // without trailing colons
    std::string root_id;                   // trimmed; empty when none
    std::string config;                    // the configuration file, as given
    std::optional<std::string> subfolder;  // the extension's folder with by_ext (may be empty)

    // "remote:EXT", or "remote:" without a subfolder.
    std::string listing_path() const;
    // "remote:EXT/name", or "remote:name" without a subfolder.
    std::string file_path(std::string_view name) const;
    // The command with --config and, when there is a root id, --drive-root-folder-id.
    std::vector<std::string> command(std::vector<std::string> args) const;
};

// One file of a listing.
struct RcloneFile {
    std::string name;
    std::uint64_t size = 0;              // kUnknownDriveSize when rclone gives none
    std::string md5, sha1;               // lower-case hex; empty where the remote keeps none
    std::optional<std::int64_t> modified;  // Unix seconds
};

// The first of the usual install places that holds a regular file, else
// "rclone" (looked up on PATH).
std::string rclone_program();

// rclone's own account of a failed command: its standard error, trimmed, or
// its exit code when it said nothing.
std::string rclone_reason(const platform::ProcessOutput& out);

// The error for a program that could not be started: kRcloneMissing when it
// is not there at all.
Error rclone_start_error(Error error);

// Runs rclone to its end with the folder's options added.
Result<platform::ProcessOutput> run_rclone(const RcloneFolder& folder, std::vector<std::string> args);

// The files at `path` (a folder, or a single file) with their MD5 and SHA-1
// where the remote has them. A path that does not exist holds none. Any other
// failure is tried three times in all, a second and then two seconds apart
// (not when rclone calls it a usage or fatal error, which no retry mends),
// and then fails with "rclone lsjson falhou: " and rclone's reason.
Result<std::vector<RcloneFile>> list_rclone_files(const RcloneFolder& folder, const std::string& path);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" as Unix seconds.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// A file reaches its real name only when whole: until then it lives under a
// temporary name of its folder, hidden and of a shape no user file takes.
// The name is held for this process while the object lives, so that no
// listing of this process takes it for a leftover.
class TemporaryName {
public:
    TemporaryName();
    ~TemporaryName();
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

bool is_temporary_name(std::string_view name);

// Removes one file, quietly: used where a file must not be kept and nothing
// better can be done if rclone refuses.
void remove_rclone_file(const RcloneFolder& folder, std::string_view name);

// Removes the temporary names the folder holds from earlier runs that ended
// without clearing them (the program killed outright): those not held by this
// process and unchanged for an hour, so that an upload still under way in
// another program is never cut.
void clear_leftovers(const RcloneFolder& folder, const std::vector<RcloneFile>& files);

}  // namespace quarno::cloud
