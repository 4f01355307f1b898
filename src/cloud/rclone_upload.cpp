#include "cloud/rclone_upload.hpp"

#include <filesystem>

#include "cloud/drive_upload.hpp"
#include "cloud/names.hpp"
#include "core/text.hpp"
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

std::vector<std::string> rclone_arguments(const fs::RecoveredEntry& entry, std::string_view remote,
                                          std::string_view root_id, const std::string& config_path, bool by_ext) {
    const auto name = upload_name(entry.name);
    const auto base = rclone_remote_name(remote);
    std::vector<std::string> args{"rcat", by_ext ? base + ":" + ascii_upper(entry.ext) + "/" + name : base + ":" + name,
                                  "--config", config_path};
    const auto root = trim(root_id);
    if (!root.empty()) {
        args.push_back("--drive-root-folder-id");
        args.emplace_back(root);
    }
    return args;
}

Status check_rclone_target(std::string_view remote, std::string_view config_path) {
    if (!is_plain_remote_name(rclone_remote_name(remote))) return fail("Remote rclone inválido: " + std::string(remote));
    if (config_path.empty() || config_path.front() == '-')
        return fail("Configuração rclone inválida: " + std::string(config_path));
    return {};
}

Status drive_upload_rclone(const source::SourcePtr& source, const fs::RecoveredEntry& entry,
                           std::string_view remote, std::string_view root_id, const std::string& config_path,
                           bool by_ext) {
    if (auto ok = check_rclone_target(remote, config_path); !ok) return ok;
    platform::ProcessRun run{rclone_program(), rclone_arguments(entry, remote, root_id, config_path, by_ext), {}, {}};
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
