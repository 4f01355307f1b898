#include "platform/posix/storage_identity_posix.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace quarno::platform::posix {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kSectorBytes = 512;  // sysfs counts partition starts and sizes in these

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > StoragePlace::kEnd - a ? StoragePlace::kEnd : a + b; }

std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > StoragePlace::kEnd / a ? StoragePlace::kEnd : a * b;
}

std::optional<std::uint64_t> read_number(const stdfs::path& file) {
    std::ifstream in(file);
    std::uint64_t n = 0;
    if (!(in >> n)) return std::nullopt;
    return n;
}

// A sysfs text file whole, less the one line feed the system ends it with: a
// backing file's name may itself hold line feeds.
std::optional<std::string> read_text(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

FileIdentity from_stat(const struct stat& st) {
    FileIdentity id;
    id.volume = st.st_dev;
    id.file = st.st_ino;
    if (S_ISREG(st.st_mode)) id.kind = FileIdentity::Kind::Regular;
    else if (S_ISDIR(st.st_mode)) id.kind = FileIdentity::Kind::Directory;
    else if (S_ISBLK(st.st_mode)) id.kind = FileIdentity::Kind::BlockDevice;
    else id.kind = FileIdentity::Kind::Other;
    if (id.block_device()) id.device = st.st_rdev;
    return id;
}

struct LoopBacking {
    bool bound = false;
    FileIdentity file;  // a regular file, or a block-device node whose `device` is followed
    std::uint64_t offset = 0;
    std::uint64_t size_limit = 0;  // 0: up to the file's end
};

// What loop device `dev` is bound to. The device's own account comes first:
// it names the file by its numbers, which a rename, an unlink or a name the
// system shows badly cannot hide. Only where the device cannot be opened (no
// right to) is the name the system shows trusted, with its offset and limit.
std::optional<LoopBacking> loop_backing(const stdfs::path& node, std::uint64_t dev) {
    LoopBacking b;
    const auto name = read_text(node / "loop" / "backing_file");
    std::optional<FileIdentity> named;
    if (name && !name->empty()) {
        struct stat st;
        if (::stat(name->c_str(), &st) == 0) named = from_stat(st);
    }
    const std::string dev_node = "/dev/" + block_device_name(node);
    const int fd = ::open(dev_node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st;
        loop_info64 info{};
        const bool same = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev;
        const int status = same ? ::ioctl(fd, LOOP_GET_STATUS64, &info) : -1;
        const int err = errno;
        ::close(fd);
        if (same && status != 0 && err == ENXIO) return b;  // bound to nothing
        if (status == 0) {
            b.bound = true;
            b.offset = info.lo_offset;
            b.size_limit = info.lo_sizelimit;
            b.file.volume = info.lo_device;
            b.file.file = info.lo_inode;
            // A loop over a device: only the node's name leads to the device
            // it opens, and only when it is still the node the loop holds.
            if (named && named->volume == b.file.volume && named->file == b.file.file) b.file = *named;
            return b;
        }
    }
    if (!name) return std::nullopt;
    if (name->empty()) return b;
    if (!named) return std::nullopt;
    b.bound = true;
    b.file = *named;
    b.offset = read_number(node / "loop" / "offset").value_or(0);
    b.size_limit = read_number(node / "loop" / "sizelimit").value_or(0);
    return b;
}

}  // namespace

std::optional<FileIdentity> identity_at(int dirfd, const char* path, int flags) {
    struct statx sx;
    if (::statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) == 0) {
        struct stat st{};
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st.st_ino = sx.stx_ino;
        st.st_mode = sx.stx_mode;
        st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
        FileIdentity id = from_stat(st);
        if (sx.stx_mask & STATX_MNT_ID) id.mount = sx.stx_mnt_id;
        return id;
    }
    if (errno != ENOSYS) return std::nullopt;
    struct stat st;
    if (::fstatat(dirfd, path, &st, flags & (AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)) != 0) return std::nullopt;
    return from_stat(st);
}

stdfs::path sysfs_block_node(std::uint64_t dev) {
    std::error_code ec;
    auto node = stdfs::canonical(stdfs::path("/sys/dev/block") /
                                     (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))),
                                 ec);
    return ec ? stdfs::path() : node;
}

std::optional<std::uint64_t> read_dev_file(const stdfs::path& file) {
    std::ifstream in(file);
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return std::nullopt;
    return makedev(maj, min);
}

std::string block_device_name(const stdfs::path& node) {
    std::ifstream uevent(node / "uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line.starts_with("DEVNAME=")) return line.substr(8);
    return node.filename().string();
}

bool place_device(std::uint64_t dev, std::uint64_t lo, std::uint64_t hi, Storage& out, int depth) {
    constexpr std::size_t kMostPlaces = 256;
    if (depth > kDeepest || out.size() >= kMostPlaces) return false;
    if (lo >= hi) return true;
    const stdfs::path node = sysfs_block_node(dev);
    std::error_code ec;
    auto whole_disk = [&] {
        StoragePlace p;
        p.disk = true;
        p.device = dev;
        p.start = lo;
        p.end = hi;
        out.push_back(p);
        return true;
    };
    if (node.empty()) return whole_disk();  // a device the system does not list stands on nothing it shows
    if (stdfs::exists(node / "partition", ec)) {
        const auto disk = read_dev_file(node.parent_path() / "dev");
        const auto start = read_number(node / "start");
        const auto size = read_number(node / "size");
        if (!disk || !start || !size) return false;
        const std::uint64_t first = mul(*start, kSectorBytes), bytes = mul(*size, kSectorBytes);
        return place_device(*disk, add(first, std::min(lo, bytes)), add(first, std::min(hi, bytes)), out, depth + 1);
    }
    if (stdfs::exists(node / "loop", ec)) {
        const auto b = loop_backing(node, dev);
        if (!b) return false;
        if (!b->bound) return true;
        const std::uint64_t from = add(b->offset, lo);
        const std::uint64_t to = add(b->offset, b->size_limit == 0 ? hi : std::min(hi, b->size_limit));
        if (b->file.block_device()) return place_device(b->file.device, from, to, out, depth + 1);
        StoragePlace p;
        p.volume = b->file.volume;
        p.file = b->file.file;
        p.start = from;
        p.end = to;
        out.push_back(p);
        return true;
    }
    // A mapped or assembled device: its tables are not read, so each device
    // it is built on counts whole.
    bool built_on_any = false;
    for (const auto& slave : stdfs::directory_iterator(node / "slaves", ec)) {
        const auto d = read_dev_file(slave.path() / "dev");
        if (!d || !place_device(*d, 0, StoragePlace::kEnd, out, depth + 1)) return false;
        built_on_any = true;
    }
    return built_on_any || whole_disk();
}

}  // namespace quarno::platform::posix
