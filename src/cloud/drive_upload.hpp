#pragma once
// Sending one found file, or one built archive, to Drive: the target folder
// (the program's root folder or the user's, optionally a subfolder per
// extension), skip a file already there with the same name and size and give
// a file whose name is taken a free name (nothing on Drive is replaced), multipart up to 5 MiB and a
// resumable session above, retries on temporary failures. The bytes stream
// from the source into curl's standard input with the length given up front,
// so neither the program nor curl ever holds a whole file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cloud/drive_folders.hpp"
#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "outside/curl.hpp"
#include "platform/process.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

inline constexpr std::uint64_t kMultipartLimit = 5'242'880;
inline constexpr const char* kRootFolderName = "Quarno Recuperados";
inline constexpr const char* kRootFolderKey = "__root__";
// The start of the error of a source that gave fewer bytes than announced.
inline constexpr const char* kShortSourceRead = "Leitura curta da origem";

// Writes the content (exactly the announced length) into a child's input.
using ContentWriter = std::function<Status(platform::StreamingProcess&)>;

struct SendOutcome {
    bool ok = false;
    outside::CurlStatus last;  // the last attempt's answer
    std::string last_text;     // "HTTP {status} {body}" of the last failed attempt
};

// Up to four attempts (1, 2 and 4 s apart after a status 0, 429, 500, 502,
// 503 or 504). Errors: curl could not be started or waited for, or the
// content itself failed (a short read), which no retry would mend.
Result<SendOutcome> send_drive_content(const std::string& token, const std::string& target_id,
                                       const std::string& name, const std::optional<std::string>& update_id,
                                       std::uint64_t size, std::uint64_t length, const ContentWriter& content);

// The folder that receives an upload: the given root (trimmed) or the
// program's own root folder, then the subfolder (upper-cased) when asked.
Result<std::string> resolve_drive_target(const std::string& token, const std::optional<std::string>& root_id,
                                         const std::optional<std::string>& subfolder, DriveUploadCache& cache);

// How many bytes the entry's extents hold on this source (an extent that
// runs past the end is cut there).
std::uint64_t entry_stream_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

// Streams the entry's extents in pieces of at most 1 MiB. Fails when a write
// fails or when the source gives fewer bytes than `length`.
Status pipe_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                        platform::StreamingProcess& pipe);

Status upload_drive_file(const source::SourcePtr& source, const fs::RecoveredEntry& entry, const std::string& token,
                         const std::optional<std::string>& root_id, bool by_ext, DriveUploadCache& cache);

// Records an uploaded name in the target's listing (when it has one).
void remember_upload(DriveUploadCache& cache, const std::string& target, const std::string& name, std::string id,
                     std::uint64_t size);

// The name an upload of `size` bytes takes in `target` (whose listing is
// already in the cache), handed out once per run (see FolderNames).
FolderNames::Pick claim_drive_name(DriveUploadCache& cache, const std::string& target, const std::string& name,
                                   std::uint64_t size);

// The listing's record of `name` in `target`, if any.
std::optional<DriveFileRef> listed_file(DriveUploadCache& cache, const std::string& target, const std::string& name);

}  // namespace quarno::cloud
