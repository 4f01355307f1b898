#include "cli/output_guard.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "platform/output_target.hpp"

namespace quarno::cli {
namespace {

// The folder itself when it exists, else the nearest folder above it that
// does: where creating it would write.
std::string nearest_existing(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(folder, ec);
    if (ec) at = folder;
    while (!at.empty() && !std::filesystem::exists(at, ec)) {
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    return path_to_utf8(at);
}

bool mounted_from(const platform::FileIdentity& input, const std::string& path) {
    for (const platform::FileIdentity& source : platform::mount_sources_of(path)) {
        if (input.same_as(source)) return true;
        if (input.block_device && source.block_device && platform::is_partition_of(source.device, input.device))
            return true;
    }
    return false;
}

}  // namespace

Status check_output_folder(const source::DeviceSource& input, const std::string& output_dir) {
    const auto in = platform::identity_of(input.handle);
    if (!in) return {};
    const std::filesystem::path folder = path_from_utf8(output_dir);
    if (const auto out = platform::identity_of_path(output_dir); out && in->same_as(*out))
        return fail(fmt::format("A pasta de saída {} é a própria origem da leitura", output_dir));
    const std::string report = path_to_utf8(folder / "report.csv");
    if (const auto rep = platform::identity_of_path(report); rep && in->same_as(*rep))
        return fail(fmt::format("O relatório {} é a própria origem da leitura", report));
    if (mounted_from(*in, nearest_existing(folder)))
        return fail(fmt::format(
            "A pasta de saída {} fica num sistema de arquivos montado a partir da origem da leitura", output_dir));
    return {};
}

}  // namespace quarno::cli
