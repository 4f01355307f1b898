#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/output.hpp"
#include "platform/output_raw.hpp"
#include "platform/posix/storage_identity_posix.hpp"

namespace quarno::platform {
namespace {

Error os_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

namespace detail {

struct RawOutput {
    int fd = -1;
};

void RawOutputClose::operator()(RawOutput* f) const noexcept {
    if (f->fd >= 0) ::close(f->fd);
    delete f;
}

namespace {

// Under a vet nothing is made or cut before it is known where it lands. The
// folder is opened and shown first, and the name is then made or opened in
// that very folder, so a folder swapped for a link or a mount meanwhile
// changes nothing. An existing name is examined without being opened for
// writing: a device node, a pipe or a socket is shown as it is, and only a
// regular file (the same one that was examined) is opened, shown and cut.
Result<RawOutputPtr> open_vetted(const std::string& path, bool no_follow, const OutputVet& vet) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    if (name.empty() || name == "." || name == "..") return std::unexpected(os_error(EISDIR));
    RawOutputPtr dir(new RawOutput);
    dir->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir->fd < 0) return std::unexpected(os_error(errno));
    const auto folder_id = posix::identity_at(dir->fd, "", AT_EMPTY_PATH);
    if (!folder_id) return std::unexpected(os_error(errno));
    if (auto verdict = vet(*folder_id); !verdict) return std::unexpected(std::move(verdict.error()));
    const int follow = no_follow ? AT_SYMLINK_NOFOLLOW : 0;
    // A name that keeps changing between the looks is given up on.
    for (int attempt = 0; attempt < 8; ++attempt) {
        RawOutputPtr f(new RawOutput);
        f->fd = ::openat(dir->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (f->fd >= 0 || errno != EEXIST) {
            if (f->fd < 0) return std::unexpected(os_error(errno));
            const auto id = posix::identity_at(f->fd, "", AT_EMPTY_PATH);
            if (!id) return std::unexpected(os_error(errno));
            if (auto verdict = vet(*id); !verdict) return std::unexpected(std::move(verdict.error()));
            return f;
        }
        struct stat there;
        if (::fstatat(dir->fd, name.c_str(), &there, follow) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(os_error(errno));
        }
        if (S_ISLNK(there.st_mode)) return std::unexpected(os_error(ELOOP));
        if (!S_ISREG(there.st_mode)) {
            const auto id = posix::identity_at(dir->fd, name.c_str(), follow);
            if (!id) continue;
            if (auto verdict = vet(*id); !verdict) return std::unexpected(std::move(verdict.error()));
        }
        f->fd = ::openat(dir->fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
        if (f->fd < 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(os_error(errno));
        }
        const auto id = posix::identity_at(f->fd, "", AT_EMPTY_PATH);
        if (!id) return std::unexpected(os_error(errno));
        if (id->volume != there.st_dev || id->file != there.st_ino) continue;
        if (auto verdict = vet(*id); !verdict) return std::unexpected(std::move(verdict.error()));
        if (S_ISREG(there.st_mode) && ::ftruncate(f->fd, 0) != 0) return std::unexpected(os_error(errno));
        ::fcntl(f->fd, F_SETFL, ::fcntl(f->fd, F_GETFL) & ~O_NONBLOCK);
        return f;
    }
    return std::unexpected(os_error(EAGAIN));
}

}  // namespace

Result<RawOutputPtr> open_raw_output(const std::string& path, bool no_follow, const OutputVet* vet) {
    if (vet) return open_vetted(path, no_follow, *vet);
    RawOutputPtr f(new RawOutput);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    f->fd = ::open(path.c_str(), flags, 0644);
    if (f->fd < 0) return std::unexpected(os_error(errno));
    return f;
}

Result<std::optional<RawOutputPtr>> open_raw_output_new(const std::string& path) {
    RawOutputPtr f(new RawOutput);
    // O_EXCL refuses any existing name, a link included, without following it.
    f->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f->fd < 0) {
        if (errno == EEXIST) return std::optional<RawOutputPtr>();
        return std::unexpected(os_error(errno));
    }
    return std::optional<RawOutputPtr>(std::move(f));
}

Status truncate_raw_output(RawOutput& f, std::uint64_t size) {
    if (::ftruncate(f.fd, static_cast<off_t>(size)) != 0 || ::lseek(f.fd, static_cast<off_t>(size), SEEK_SET) < 0)
        return std::unexpected(os_error(errno));
    return {};
}

Status write_raw_output(RawOutput& f, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(f.fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

std::uint64_t copy_raw_output(RawOutput& f, const FileHandle& source, std::uint64_t offset, std::uint64_t n) {
    std::uint64_t done = 0;
    while (done < n) {
        auto from = static_cast<off64_t>(offset + done);
        const ssize_t c = ::copy_file_range(static_cast<int>(source.native()), &from, f.fd, nullptr,
                                            static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 1 << 30)), 0);
        if (c < 0 && errno == EINTR) continue;
        if (c <= 0) break;  // not offered here, the source's end, or an error the caller's own copy reports
        done += static_cast<std::uint64_t>(c);
    }
    return done;
}

}  // namespace detail

Status create_dir_all(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    if (!std::filesystem::is_directory(path, ec)) return std::unexpected(os_error(EEXIST));
    return {};
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quarno::platform
