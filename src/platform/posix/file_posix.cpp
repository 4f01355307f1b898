#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.hpp"

namespace quarno::platform {
namespace {

Error os_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

int fd_of(const FileHandle& h) { return static_cast<int>(h.native()); }

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(native_));
        native_ = other.native_;
        other.native_ = kInvalid;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (valid()) ::close(static_cast<int>(native_));
}

namespace {

int open_retrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Only a disk or a file can be read as one: anything else is refused by
// what it is. A folder keeps the system's own message.
Status refuse_unless_readable_kind(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (S_ISFIFO(st.st_mode)) return fail(std::string(kRefusedPipe));
    if (S_ISCHR(st.st_mode)) return fail(std::string(kRefusedCharacterDevice));
    if (S_ISSOCK(st.st_mode)) return fail(std::string(kRefusedSocket));
    return fail(std::string(kRefusedOther));
}

}  // namespace

Result<FileHandle> open_read_only(const std::string& path) {
    // First only what the path names, without opening it for reading: a FIFO
    // would wait for a writer there, a device's driver would be called (a
    // tape rewinds), and a socket cannot be opened at all.
    {
        const int fd = open_retrying(path, O_PATH | O_CLOEXEC);
        if (fd < 0) return std::unexpected(os_error(errno));
        const FileHandle named(fd);
        if (auto kind = refuse_unless_readable_kind(fd); !kind) return std::unexpected(kind.error());
    }
    // O_RDONLY and nothing that could create, truncate or write. Should the
    // path have been replaced meanwhile (by a FIFO, say), O_NONBLOCK still
    // returns at once, and what was opened is looked at again.
    const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    FileHandle handle(fd);
    if (auto kind = refuse_unless_readable_kind(fd); !kind) return std::unexpected(kind.error());
    // Reads of a disk or a file wait as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
    return handle;
}

Result<FileInfo> file_info(const FileHandle& handle) {
    struct stat st {};
    if (::fstat(fd_of(handle), &st) != 0) return std::unexpected(os_error(errno));
    FileInfo info;
    if (!S_ISBLK(st.st_mode)) {
        info.size = static_cast<std::uint64_t>(st.st_size);
        return info;
    }
    info.is_block_device = true;
    std::uint64_t bytes = 0;
    if (::ioctl(fd_of(handle), BLKGETSIZE64, &bytes) != 0) return std::unexpected(os_error(errno));
    int sector = 0;
    if (::ioctl(fd_of(handle), BLKSSZGET, &sector) != 0) return std::unexpected(os_error(errno));
    info.size = bytes;
    info.sector_size = sector > 0 ? static_cast<std::uint64_t>(sector) : 0;
    return info;
}

Result<std::size_t> read_some_at(const FileHandle& handle, void* buffer, std::size_t len,
                                 std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd_of(handle), buffer, len, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(os_error(errno));
    }
}

}  // namespace quarno::platform
