#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/output_target.hpp"

namespace quarno::platform {
namespace {

FileIdentity identity(const struct stat& st) {
    FileIdentity id;
    id.volume = st.st_dev;
    id.file = st.st_ino;
    id.block_device = S_ISBLK(st.st_mode);
    if (id.block_device) id.device = st.st_rdev;
    return id;
}

// Mount-table fields escape blanks and backslashes as three octal digits.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool under(const std::string& path, const std::string& mount_point) {
    if (mount_point == "/") return true;
    return path == mount_point || (path.starts_with(mount_point) && path[mount_point.size()] == '/');
}

// The mount-table source of the mount that holds `path` (the one with the
// longest mount point above it).
std::optional<std::string> mount_source(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line, best_point, best_source;
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source)) continue;
        point = unescape(point);
        // Later lines for the same place are mounts stacked on top.
        if (under(path, point) && (!found || point.size() >= best_point.size())) {
            best_point = point;
            best_source = unescape(source);
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return best_source;
}

}  // namespace

std::optional<FileIdentity> identity_of(const FileHandle& handle) {
    struct stat st;
    if (::fstat(static_cast<int>(handle.native()), &st) != 0) return std::nullopt;
    return identity(st);
}

std::optional<FileIdentity> identity_of_path(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity(st);
}

std::vector<FileIdentity> mount_sources_of(const std::string& path) {
    std::vector<FileIdentity> out;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return out;
    FileIdentity holder;
    holder.block_device = true;
    holder.device = st.st_dev;
    out.push_back(holder);
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return out;
    if (const auto source = mount_source(canonical.string()); source && source->starts_with('/')) {
        if (auto id = identity_of_path(*source)) out.push_back(*id);
    }
    return out;
}

bool is_partition_of(std::uint64_t part, std::uint64_t disk) {
    const auto node = [](std::uint64_t dev) {
        return std::filesystem::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    };
    std::error_code ec;
    const auto part_dir = std::filesystem::canonical(node(part), ec);
    if (ec || !std::filesystem::exists(part_dir / "partition", ec)) return false;
    std::ifstream parent_dev(part_dir.parent_path() / "dev");
    std::string numbers;
    if (!(parent_dev >> numbers)) return false;
    return numbers == std::to_string(major(disk)) + ":" + std::to_string(minor(disk));
}

}  // namespace quarno::platform
