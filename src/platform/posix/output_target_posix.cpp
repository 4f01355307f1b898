#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/output_target.hpp"
#include "platform/posix/mount_table_posix.hpp"
#include "platform/posix/storage_identity_posix.hpp"

namespace quarno::platform {
namespace {

namespace stdfs = std::filesystem;

// One line of the mount table, the fields this file needs.
struct MountLine {
    std::uint64_t id = 0;
    std::uint64_t device = 0;  // what its files give as their st_dev
    std::string type;
    std::string source;
    std::string options;  // the file system's own options
};

std::optional<MountLine> parse_mount_line(const std::string& line) {
    std::istringstream fields(line);
    MountLine m;
    std::string parent, numbers, root, point, field;
    if (!(fields >> m.id >> parent >> numbers >> root >> point)) return std::nullopt;
    while (fields >> field && field != "-") {
    }
    if (!(fields >> m.type >> m.source >> m.options)) return std::nullopt;
    unsigned maj = 0, min = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    m.device = makedev(maj, min);
    m.source = posix::unescape_mount_field(m.source);
    return m;
}

// The mount `id` was reached through, or else the first whose files carry
// its device number.
std::optional<MountLine> mount_of(const FileIdentity& id) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::optional<MountLine> by_device;
    while (std::getline(table, line)) {
        auto m = parse_mount_line(line);
        if (!m) continue;
        if (id.mount != 0 && m->id == id.mount) return m;
        if (!by_device && m->device == id.volume) by_device = std::move(m);
    }
    return by_device;
}

// The value of option `key` in a comma-separated option list, unescaped.
std::optional<std::string> option(const std::string& options, std::string_view key) {
    std::istringstream list(options);
    std::string item;
    while (std::getline(list, item, ','))
        if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=')
            return posix::unescape_mount_field(item.substr(key.size() + 1));
    return std::nullopt;
}

// An overlay stores its layer paths as given, with a backslash before each
// comma or colon that belongs to a name.
std::string overlay_path(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::optional<FileIdentity> identity_of_name(const std::string& path) {
    return posix::identity_at(AT_FDCWD, path.c_str(), 0);
}

bool fs_storage(const FileIdentity& id, Storage& out, int depth);

// Adds where writing to what `path` names may write: a file's own bytes, a
// device's, or for a folder the file system holding it. Names that do not
// lead anywhere add nothing.
bool add_named(const std::string& path, Storage& out, int depth) {
    const auto id = identity_of_name(path);
    if (!id) return true;
    if (id->kind == FileIdentity::Kind::Directory) return fs_storage(*id, out, depth + 1);
    const auto s = storage_of(*id);
    if (!s) return false;
    out.insert(out.end(), s->begin(), s->end());
    return true;
}

std::optional<std::uint64_t> block_device_named(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return posix::read_dev_file(stdfs::path("/sys/class/block") / name / "dev");
}

// An ext4 or ext3 file system with an external journal writes every change
// there too. The journal thread is named after the journal's device ("jbd2/"
// and the name; an internal journal adds "-" and its inode number to the file
// system's own name), and the superblock keeps the journal's device number.
void add_external_journal(std::uint64_t dev, std::vector<std::uint64_t>& journals) {
    const stdfs::path node = posix::sysfs_block_node(dev);
    const std::string name = posix::block_device_name(node);
    std::ifstream task(stdfs::path("/sys/fs/ext4") / name / "journal_task");
    int pid = 0;
    if (task >> pid && pid > 0) {
        std::ifstream comm_file("/proc/" + std::to_string(pid) + "/comm");
        std::string comm;
        if (std::getline(comm_file, comm) && comm.starts_with("jbd2/")) {
            const std::string journal = comm.substr(5);
            const bool internal = journal.starts_with(name + "-") &&
                                  journal.find_first_not_of("0123456789", name.size() + 1) == std::string::npos;
            if (!internal)
                if (auto d = block_device_named(journal)) journals.push_back(*d);
        }
    }
    // Offsets in the ext superblock (at byte 1024 of the device): magic 0x38,
    // compatible features 0x5C (bit 2: a journal), journal inode 0xE0,
    // journal device 0xE4 (the kernel's old device-number encoding).
    const int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    std::array<unsigned char, 1024> sb{};
    const bool read = ::pread(fd, sb.data(), sb.size(), 1024) == static_cast<ssize_t>(sb.size());
    ::close(fd);
    auto le = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | sb[at + static_cast<std::size_t>(i)];
        return v;
    };
    if (!read || le(0x38, 2) != 0xEF53 || (le(0x5C, 4) & 0x4) == 0 || le(0xE0, 4) != 0) return;
    const std::uint32_t encoded = le(0xE4, 4);
    if (encoded == 0) return;
    journals.push_back(makedev((encoded & 0xfff00) >> 8, (encoded & 0xff) | ((encoded >> 12) & 0xfff00)));
}

// The member devices of the btrfs that device `member` belongs to.
std::optional<std::vector<std::uint64_t>> btrfs_members(std::uint64_t member) {
    std::error_code ec;
    for (const auto& fs : stdfs::directory_iterator("/sys/fs/btrfs", ec)) {
        std::vector<std::uint64_t> devices;
        bool ours = false;
        std::error_code inner;
        for (const auto& d : stdfs::directory_iterator(fs.path() / "devices", inner)) {
            const auto dev = posix::read_dev_file(d.path() / "dev");
            if (!dev) continue;
            ours = ours || *dev == member;
            devices.push_back(*dev);
        }
        if (ours) return devices;
    }
    return std::nullopt;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The number after `key` in a /proc fdinfo text, in `base`; nothing without it.
std::optional<std::uint64_t> fdinfo_field(const std::string& info, std::string_view key, int base) {
    const auto at = info.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(info.c_str() + at + key.size(), nullptr, base);
}

// Whether process `pid` serves user-space file system `connection` (the
// minor number of its files' device): its descriptor on /dev/fuse names the
// connection in its fdinfo.
bool serves_connection(const stdfs::path& fds, std::uint64_t connection) {
    std::error_code ec;
    for (const auto& fd : stdfs::directory_iterator(fds, ec)) {
        std::error_code link_ec;
        if (stdfs::read_symlink(fd.path(), link_ec) != "/dev/fuse") continue;
        const auto info = read_all((fds.parent_path() / "fdinfo" / fd.path().filename()).string());
        if (fdinfo_field(info, "fuse_connection:", 10) == connection) return true;
    }
    return false;
}

// What the daemon of user-space file system `connection` holds open: the
// files and devices it may write, and the folders it may write under. A
// daemon in another process namespace, or one this user may not examine, is
// not seen.
bool add_fuse_daemon(std::uint64_t connection, Storage& out, int depth) {
    std::error_code ec;
    for (const auto& proc : stdfs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const stdfs::path fds = proc.path() / "fd";
        if (!serves_connection(fds, connection)) continue;
        std::error_code inner;
        for (const auto& fd : stdfs::directory_iterator(fds, inner)) {
            const auto id = identity_of_name(fd.path().string());
            if (!id || id->kind == FileIdentity::Kind::Other) continue;
            if (id->kind == FileIdentity::Kind::Directory) {
                if (major(id->volume) == 0 && minor(id->volume) == connection) continue;
                if (!fs_storage(*id, out, depth + 1)) return false;
                continue;
            }
            const auto info = read_all((proc.path() / "fdinfo" / fd.path().filename()).string());
            if ((static_cast<int>(fdinfo_field(info, "flags:", 8).value_or(0)) & O_ACCMODE) == O_RDONLY) continue;
            const auto s = storage_of(*id);
            if (!s) return false;
            out.insert(out.end(), s->begin(), s->end());
        }
    }
    return true;
}

bool fs_storage(const FileIdentity& id, Storage& out, int depth) {
    if (depth > posix::kDeepest) return false;
    const auto m = mount_of(id);
    const std::uint64_t volume = m ? m->device : id.volume;
    std::vector<std::uint64_t> devices;
    if (!posix::sysfs_block_node(volume).empty()) devices.push_back(volume);
    if (m && (m->type == "ext4" || m->type == "ext3") && !devices.empty()) add_external_journal(volume, devices);
    if (m && m->type == "btrfs") {
        const auto source = identity_of_name(m->source);
        const auto members = source && source->block_device() ? btrfs_members(source->device) : std::nullopt;
        if (!members) return false;
        devices.insert(devices.end(), members->begin(), members->end());
    }
    for (const std::uint64_t d : devices)
        if (!posix::place_device(d, 0, StoragePlace::kEnd, out)) return false;
    if (!m) return true;
    // Devices named by options: an external log or real-time device, a
    // journal given by path.
    for (const std::string_view key : {"logdev", "rtdev", "journal_path"})
        if (const auto path = option(m->options, key); path && path->starts_with('/'))
            if (!add_named(*path, out, depth)) return false;
    if (m->type == "overlay") {
        // Writes land in the upper layer (and its work folder beside it);
        // the lower layers are only read.
        for (const std::string_view key : {"upperdir", "workdir"})
            if (const auto path = option(m->options, key))
                if (!add_named(overlay_path(*path), out, depth) || !add_named(*path, out, depth)) return false;
    }
    if (m->type == "fuse" || m->type == "fuseblk" || m->type.starts_with("fuse.")) {
        if (m->source.starts_with('/') && !add_named(m->source, out, depth)) return false;
        if (major(volume) == 0 && !add_fuse_daemon(minor(volume), out, depth)) return false;
    }
    return true;
}

}  // namespace

std::optional<FileIdentity> identity_of(const FileHandle& handle) {
    return posix::identity_at(static_cast<int>(handle.native()), "", AT_EMPTY_PATH);
}

std::optional<FileIdentity> identity_of_path(const std::string& path) { return identity_of_name(path); }

std::optional<Storage> storage_of(const FileIdentity& id) {
    Storage out;
    switch (id.kind) {
    case FileIdentity::Kind::Regular: {
        StoragePlace p;
        p.volume = id.volume;
        p.file = id.file;
        out.push_back(p);
        break;
    }
    case FileIdentity::Kind::BlockDevice:
        if (!posix::place_device(id.device, 0, StoragePlace::kEnd, out)) return std::nullopt;
        break;
    default:
        break;
    }
    return out;
}

std::optional<Storage> file_system_storage(const FileIdentity& id) {
    Storage out;
    if (!fs_storage(id, out, 0)) return std::nullopt;
    return out;
}

}  // namespace quarno::platform
