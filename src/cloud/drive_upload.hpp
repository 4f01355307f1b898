#pragma once
// Sending one found file, or one built archive, to Drive: the target folder
// (the program's root folder or the user's, optionally a subfolder per
// extension), skip a file already there with the same name and content and
// give a file whose name is taken a free name (nothing on Drive is replaced),
// multipart up to 5 MiB and a resumable session above, retries on temporary
// failures. The bytes stream from the source into curl's standard input with
// the length given up front, so neither the program nor curl ever holds a
// whole file.
//
// Nothing partial is ever called sent: a file the source cannot give whole
// is refused before anything is sent, a body cut short is killed before curl
// could finish it, and an upload whose answer was lost is looked up on Drive
// before it is sent again, so that it never lands twice.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cloud/drive_folders.hpp"
#include "cloud/content_digest.hpp"
#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "outside/curl.hpp"
#include "platform/process.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

inline constexpr std::uint64_t kMultipartLimit = 5'242'880;
inline constexpr const char* kRootFolderName = "Quarno Recuperados";
inline constexpr const char* kRootFolderKey = "__root__";

// Writes the content (exactly the announced length) into a child's input.
using ContentWriter = std::function<Status(platform::StreamingProcess&)>;

// What one upload sends: exactly `length` bytes written by `write`, and
// their MD5, computed only when it is asked for (a file of that size already
// in the folder, or an answer lost after the bytes were sent).
struct DriveContent {
    std::uint64_t length = 0;
    ContentWriter write;
    std::function<Result<std::string>()> md5;
};

struct SendOutcome {
    bool ok = false;
    std::optional<std::string> id;  // the stored file's id, when Drive gave it
    std::string last_text;          // why the last attempt failed (status and Drive's reason)
};

// Up to four attempts while the answer may change (see worth_retrying); a
// refused token is renewed once. Multipart up to kMultipartLimit bytes,
// resumable above. Before a new file is sent again after an attempt whose
// bytes went out and whose answer was lost, the folder is asked for it.
// Errors: curl could not be started or waited for, the content itself failed
// (a short read, the program closing), or that look-up failed; no retry
// would mend those.
Result<SendOutcome> send_drive_content(DriveToken token, const std::string& target_id, const std::string& name,
                                       const std::optional<std::string>& update_id, const DriveContent& content);

// The folder that receives an upload: the given root (trimmed) or the
// program's own root folder, then the subfolder (upper-cased) when asked. A
// folder that could not be found nor made fails every upload of the run
// into it, with the reason.
Result<std::string> resolve_drive_target(DriveToken token, const std::optional<std::string>& root_id,
                                         const std::optional<std::string>& subfolder, DriveUploadCache& cache);

// How many bytes the entry's extents hold on this source (an extent that
// runs past the end is cut there).
std::uint64_t entry_stream_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

// Streams the entry's extents in pieces of at most 1 MiB. Fails when a write
// fails or when the source gives fewer bytes than `length`.
Status pipe_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                        platform::StreamingProcess& pipe);

// Sends one found file. A file the source cannot give whole fails with
// "Arquivo incompleto na origem: só N de M bytes puderam ser lidos" and
// nothing is sent.
Status upload_drive_file(const source::SourcePtr& source, const fs::RecoveredEntry& entry, DriveToken token,
                         const std::optional<std::string>& root_id, bool by_ext, DriveUploadCache& cache);

// Records an uploaded name in the target's listing (when it has one).
void remember_upload(DriveUploadCache& cache, const std::string& target, const std::string& name, std::string id,
                     std::uint64_t size, std::optional<std::string> md5);

// The name an upload of `size` bytes takes in `target` (whose listing is
// already in the cache), handed out once per run (see FolderNames). `md5`
// gives the content's checksum; it is asked for, outside the cache's locks,
// only when the folder holds an item of that size.
Result<FolderNames::Pick> claim_drive_name(DriveUploadCache& cache, const std::string& target,
                                           const std::string& name, std::uint64_t size,
                                           const std::function<Result<std::string>()>& md5);

// The listing's record of `name` in `target`, if any.
std::optional<DriveFileRef> listed_file(DriveUploadCache& cache, const std::string& target, const std::string& name);

}  // namespace quarno::cloud
