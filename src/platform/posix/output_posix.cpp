#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/output.hpp"
#include "platform/output_raw.hpp"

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

Result<RawOutputPtr> open_raw_output(const std::string& path, bool no_follow, const OutputVet* vet) {
    RawOutputPtr f(new RawOutput);
    // Under a vet nothing is cut before the file is known: O_TRUNC would
    // already have destroyed a file that must not be written.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0) | (vet ? 0 : O_TRUNC);
    f->fd = ::open(path.c_str(), flags, 0644);
    if (f->fd < 0) return std::unexpected(os_error(errno));
    if (!vet) return f;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return std::unexpected(os_error(errno));
    FileIdentity id;
    id.volume = st.st_dev;
    id.file = st.st_ino;
    id.block_device = S_ISBLK(st.st_mode);
    if (id.block_device) id.device = st.st_rdev;
    if (auto verdict = (*vet)(id); !verdict) return std::unexpected(std::move(verdict.error()));
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(f->fd, 0) != 0) return std::unexpected(os_error(errno));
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
