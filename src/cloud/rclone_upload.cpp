#include "cloud/rclone_upload.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cloud/drive_upload.hpp"
#include "cloud/names.hpp"
#include "core/text.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"

namespace quarno::cloud {

std::string rclone_remote_name(std::string_view remote) {
    while (!remote.empty() && remote.back() == ':') remote.remove_suffix(1);
    return std::string(remote);
}

std::string rclone_program() {
    for (const char* path : {"/opt/local/bin/rclone", "/opt/homebrew/bin/rclone", "/usr/local/bin/rclone"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return "rclone";
}

namespace {

// --config and the root folder id, shared by rcat and lsjson.
void add_target_options(std::vector<std::string>& args, std::string_view root_id, const std::string& config_path) {
    args.push_back("--config");
    args.push_back(config_path);
    const auto root = trim(root_id);
    if (!root.empty()) {
        args.push_back("--drive-root-folder-id");
        args.emplace_back(root);
    }
}

std::string entry_folder(const fs::RecoveredEntry& entry, bool by_ext) { return by_ext ? ascii_upper(entry.ext) : ""; }

FolderNames::Pick claim_rclone_name(RcloneNames& names, std::string_view remote, std::string_view root_id,
                                    const std::string& config_path, const std::string& folder,
                                    const std::string& name, std::uint64_t size) {
    {
        std::lock_guard lock(names.lock);
        if (auto it = names.folders.find(folder); it != names.folders.end()) return it->second.claim(name, size);
    }
    std::lock_guard listing(names.list_lock);
    std::unique_lock lock(names.lock);
    if (!names.folders.contains(folder)) {
        lock.unlock();
        FolderNames listed;
        for (const auto& [item, item_size] : list_rclone_folder(remote, root_id, config_path, folder))
            listed.add_existing(item, item_size);
        lock.lock();
        names.folders.emplace(folder, std::move(listed));
    }
    return names.folders[folder].claim(name, size);
}

}  // namespace

std::vector<std::string> rclone_arguments(const fs::RecoveredEntry& entry, std::string_view remote,
                                          std::string_view root_id, const std::string& config_path, bool by_ext,
                                          const std::string* given_name) {
    const auto name = given_name ? *given_name : upload_name(entry.name);
    const auto base = rclone_remote_name(remote);
    std::vector<std::string> args{"rcat", by_ext ? base + ":" + ascii_upper(entry.ext) + "/" + name : base + ":" + name};
    add_target_options(args, root_id, config_path);
    return args;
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

std::vector<std::pair<std::string, std::uint64_t>> list_rclone_folder(std::string_view remote, std::string_view root_id,
                                                                      const std::string& config_path,
                                                                      const std::string& subfolder) {
    std::vector<std::string> args{"lsjson", "--files-only", rclone_remote_name(remote) + ":" + subfolder};
    add_target_options(args, root_id, config_path);
    std::vector<std::pair<std::string, std::uint64_t>> items;
    const auto out = platform::run_process({rclone_program(), args, {}, {}});
    if (!out || out->exit_code != 0) return items;
    const auto listing = nlohmann::json::parse(out->out, nullptr, false);
    if (!listing.is_array()) return items;
    for (const auto& item : listing) {
        if (!item.is_object()) continue;
        const auto name = item.find("Name");
        const auto size = item.find("Size");
        if (name == item.end() || !name->is_string()) continue;
        const bool sized = size != item.end() && size->is_number_unsigned();
        items.emplace_back(name->get<std::string>(), sized ? size->get<std::uint64_t>() : kUnknownDriveSize);
    }
    return items;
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
    const auto pick = claim_rclone_name(names, remote, root_id, config_path, entry_folder(entry, by_ext),
                                        upload_name(entry.name), entry.size);
    if (pick.already_there) return {};
    platform::ProcessRun run{rclone_program(), rclone_arguments(entry, remote, root_id, config_path, by_ext, &pick.name),
                             {}, {}};
    auto child = platform::StreamingProcess::start(run);
    if (!child) return std::unexpected(std::move(child.error()));
    const auto length = entry_stream_length(*source, entry);
    auto written = pipe_entry_bytes(*source, entry, length, **child);
    if (!written) (*child)->kill();
    auto out = (*child)->finish();
    if (!written) return written;
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->exit_code != 0) return fail("rclone rcat falhou: " + std::string(trim(utf8_lossy(out->err))));
    return {};
}

}  // namespace quarno::cloud
