#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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

FileIdentity block_identity(std::uint64_t dev) {
    FileIdentity id;
    id.block_device = true;
    id.device = dev;
    return id;
}

std::filesystem::path sysfs_node(std::uint64_t dev) {
    return std::filesystem::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
}

// "8:1" as read from a sysfs dev file.
std::optional<std::uint64_t> read_dev_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return std::nullopt;
    return makedev(maj, min);
}

// The file behind loop device `dev`, by the name the system shows for it, or
// else by the numbers the device itself gives (which survive a rename or an
// unlink, but need the right to open the device).
std::optional<FileIdentity> loop_backing(const std::filesystem::path& node, std::uint64_t dev) {
    std::ifstream name_file(node / "loop" / "backing_file");
    std::string name;
    if (std::getline(name_file, name) && !name.empty())
        if (auto id = identity_of_path(name)) return id;
    const std::string dev_node = "/dev/" + node.filename().string();
    const int fd = ::open(dev_node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    loop_info64 info{};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev &&
                    ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    FileIdentity id;
    id.volume = info.lo_device;
    id.file = info.lo_inode;
    return id;
}

// The devices and files directly below block device `dev`; nothing when a
// loop device's backing file cannot be told.
std::optional<std::vector<FileIdentity>> directly_below(std::uint64_t dev) {
    std::vector<FileIdentity> out;
    std::error_code ec;
    const auto node = std::filesystem::canonical(sysfs_node(dev), ec);
    if (ec) return out;  // not a device the system lists: nothing below it
    if (std::filesystem::exists(node / "partition", ec))
        if (auto disk = read_dev_file(node.parent_path() / "dev")) out.push_back(block_identity(*disk));
    for (const auto& slave : std::filesystem::directory_iterator(node / "slaves", ec))
        if (auto d = read_dev_file(slave.path() / "dev")) out.push_back(block_identity(*d));
    if (std::filesystem::exists(node / "loop", ec)) {
        auto backing = loop_backing(node, dev);
        if (!backing) return std::nullopt;
        out.push_back(*backing);
    }
    return out;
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
    std::error_code ec;
    const auto part_dir = std::filesystem::canonical(sysfs_node(part), ec);
    if (ec || !std::filesystem::exists(part_dir / "partition", ec)) return false;
    std::ifstream parent_dev(part_dir.parent_path() / "dev");
    std::string numbers;
    if (!(parent_dev >> numbers)) return false;
    return numbers == std::to_string(major(disk)) + ":" + std::to_string(minor(disk));
}

std::optional<std::vector<FileIdentity>> holders_of(const FileIdentity& id) {
    // A bound on the chain: device stacks are a few levels deep.
    constexpr std::size_t kMostHolders = 64;
    std::vector<FileIdentity> out{id};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!out[i].block_device) continue;
        auto below = directly_below(out[i].device);
        if (!below) return std::nullopt;
        for (const FileIdentity& b : *below) {
            if (std::ranges::any_of(out, [&](const FileIdentity& seen) { return seen.same_as(b); })) continue;
            if (out.size() == kMostHolders) return std::nullopt;
            out.push_back(b);
        }
    }
    return out;
}

}  // namespace quarno::platform
