#include "cloud/rclone_upload.hpp"

#include "cloud/content_digest.hpp"
#include "cloud/drive_upload.hpp"
#include "cloud/names.hpp"
#include "cloud/upload_runs.hpp"
#include "core/text.hpp"
#include "engine/recovery/extract.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"

namespace quarno::cloud {

std::string rclone_remote_name(std::string_view remote) {
    while (!remote.empty() && remote.back() == ':') remote.remove_suffix(1);
    return std::string(remote);
}

namespace {

// A name taken on the remote after the listing sends the finished file on to
// the next free name; this many times at most.
constexpr int kNameAttempts = 3;

RcloneFolder rclone_folder(const fs::RecoveredEntry& entry, std::string_view remote, std::string_view root_id,
                           const std::string& config_path, bool by_ext) {
    return RcloneFolder{rclone_remote_name(remote), std::string(trim(root_id)), config_path,
                        by_ext ? std::optional(ascii_upper(entry.ext)) : std::nullopt};
}

std::string folder_key(const RcloneFolder& folder) { return folder.subfolder.value_or(""); }

Status folder_failure(const RcloneFolderNames& state) {
    if (state.failure) return std::unexpected(*state.failure);
    return {};
}

// Lists the folder once per run. A failed listing is kept, so that every file
// of the folder fails with it and none is sent blind; a listing cut short by
// the program closing is not.
Status list_once(RcloneNames& names, const RcloneFolder& folder) {
    const auto key = folder_key(folder);
    {
        std::lock_guard lock(names.lock);
        if (const auto it = names.folders.find(key); it != names.folders.end()) return folder_failure(it->second);
    }
    std::lock_guard listing(names.list_lock);
    {
        std::lock_guard lock(names.lock);
        if (const auto it = names.folders.find(key); it != names.folders.end()) return folder_failure(it->second);
    }
    auto files = list_rclone_files(folder, folder.listing_path());
    if (!files && upload_runs().stopping()) return std::unexpected(std::move(files.error()));
    RcloneFolderNames state;
    if (!files) {
        state.failure = files.error();
    } else {
        clear_leftovers(folder, *files);
        for (auto& file : *files) {
            if (is_temporary_name(file.name)) continue;
            state.names.add_existing(file.name, file.size);
            state.files[ascii_lower(file.name)].push_back(std::move(file));
        }
    }
    std::lock_guard lock(names.lock);
    return folder_failure(names.folders.emplace(key, std::move(state)).first->second);
}

// Whether the entry's bytes are those of a listed file, by the checksums the
// remote keeps: true when one of `files` has the entry's size and checksum;
// false when none has, or when the remote keeps no checksum to tell.
Result<bool> same_content_in(const std::vector<RcloneFile>& files, std::uint64_t length, EntryDigests& digests) {
    for (const auto& file : files) {
        if (file.size != length) continue;
        const bool md5 = !file.md5.empty();
        if (!md5 && file.sha1.empty()) continue;
        auto digest = digests.of(md5 ? DigestKind::md5 : DigestKind::sha1);
        if (!digest) return std::unexpected(std::move(digest.error()));
        if (*digest == (md5 ? file.md5 : file.sha1)) return true;
    }
    return false;
}

// The name the entry takes in the folder (see FolderNames), or the name of a
// file that is already there with its very bytes (`already_there`). A name
// held by a file of the same size whose bytes differ, or cannot be compared,
// is passed over like any other taken name.
Result<FolderNames::Pick> pick_name(RcloneNames& names, const RcloneFolder& folder, const std::string& name,
                                    std::uint64_t length, EntryDigests& digests) {
    for (;;) {
        FolderNames::Pick pick;
        std::vector<RcloneFile> held;
        {
            std::lock_guard lock(names.lock);
            auto& state = names.folders[folder_key(folder)];
            pick = state.names.claim(name, length);
            if (pick.already_there) held = state.files[ascii_lower(pick.name)];
        }
        if (!pick.already_there) return pick;
        auto found = same_content_in(held, length, digests);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) return pick;
    }
}

// Streams the entry into `rclone rcat` under the temporary name. A failed
// write, a short source or the program closing kill rcat before its input
// ends, so that it never takes the cut for the end of the file; rcat also
// dies with the thread that feeds it, should the program be killed outright.
Status send_under(const std::string& temporary, const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                  std::uint64_t length, const RcloneFolder& folder) {
    platform::ProcessRun run{rclone_program(), folder.command({"rcat", folder.file_path(temporary)}), {}, {}};
    run.end_with_caller = true;
    auto child = platform::StreamingProcess::start(run);
    if (!child) return std::unexpected(rclone_start_error(std::move(child.error())));
    auto written = pipe_entry_bytes(source, entry, length, **child);
    if (!written) (*child)->kill();
    auto out = (*child)->finish();
    if (!written) return written;
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->exit_code != 0) return fail("rclone rcat falhou: " + std::string(trim(utf8_lossy(out->err))));
    return {};
}

// Gives the whole file at the temporary name its real name; false when the
// name was taken meanwhile. --ignore-existing makes rclone leave the file
// where it is rather than write over another, and only the temporary name's
// absence afterwards proves that the move happened.
Result<bool> give_name(const RcloneFolder& folder, const std::string& temporary, const std::string& name) {
    auto moved = run_rclone(folder, {"moveto", "--ignore-existing", folder.file_path(temporary), folder.file_path(name)});
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (moved->exit_code != 0) return fail("rclone moveto falhou: " + rclone_reason(*moved));
    auto left = list_rclone_files(folder, folder.file_path(temporary));
    if (!left) return std::unexpected(std::move(left.error()));
    for (const auto& file : *left)
        if (file.name == temporary) return false;
    return true;
}

// Sends the file under a temporary name and gives it its name, or the next
// free one when another file took the name meanwhile. Whatever fails, the
// temporary name is removed.
Status send_and_name(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                     const RcloneFolder& folder, RcloneNames& names, FolderNames::Pick pick, EntryDigests& digests) {
    const TemporaryName temporary;
    Status done = send_under(temporary.name(), source, entry, length, folder);
    for (int attempt = 1; done; ++attempt) {
        auto named = give_name(folder, temporary.name(), pick.name);
        if (!named) {
            done = std::unexpected(std::move(named.error()));
        } else if (*named) {
            return {};
        } else if (attempt == kNameAttempts) {
            done = fail("O nome " + pick.name + " foi ocupado no destino durante o envio");
        } else if (auto next = pick_name(names, folder, upload_name(entry.name), length, digests); !next) {
            done = std::unexpected(std::move(next.error()));
        } else if (next->already_there) {
            break;  // the bytes are there already, under the name found
        } else {
            pick = std::move(*next);
        }
    }
    remove_rclone_file(folder, temporary.name());
    return done;
}

}  // namespace

std::vector<std::string> rclone_arguments(const fs::RecoveredEntry& entry, std::string_view remote,
                                          std::string_view root_id, const std::string& config_path, bool by_ext,
                                          const std::string* given_name) {
    const auto folder = rclone_folder(entry, remote, root_id, config_path, by_ext);
    return folder.command({"rcat", folder.file_path(given_name ? *given_name : upload_name(entry.name))});
}

bool rclone_remote_configured(std::string_view remote, const std::string& config_path) {
    const auto text = platform::read_file_whole(config_path);
    if (!text) return false;
    const std::string section = "[" + rclone_remote_name(remote) + "]";
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        if (trim(std::string_view(*text).substr(start, end - start)) == section) return true;
        start = end + 1;
    }
    return false;
}

Status check_rclone_target(std::string_view remote, std::string_view config_path) {
    if (!is_plain_remote_name(rclone_remote_name(remote))) return fail("Remote rclone inválido: " + std::string(remote));
    if (config_path.empty() || config_path.front() == '-')
        return fail("Configuração rclone inválida: " + std::string(config_path));
    return {};
}

Status drive_upload_rclone(const source::SourcePtr& source, const fs::RecoveredEntry& entry,
                           std::string_view remote, std::string_view root_id, const std::string& config_path,
                           bool by_ext, RcloneNames& names) {
    if (auto ok = check_rclone_target(remote, config_path); !ok) return ok;
    const auto length = engine::whole_entry_length(*source, entry);
    if (!length) return std::unexpected(length.error());
    if (upload_runs().stopping()) return fail(kUploadStopped);
    const auto folder = rclone_folder(entry, remote, root_id, config_path, by_ext);
    if (auto listed = list_once(names, folder); !listed) return listed;
    EntryDigests digests(*source, entry, *length);
    auto pick = pick_name(names, folder, upload_name(entry.name), *length, digests);
    if (!pick) return std::unexpected(std::move(pick.error()));
    if (pick->already_there) return {};
    return send_and_name(*source, entry, *length, folder, names, std::move(*pick), digests);
}

}  // namespace quarno::cloud
