#include <fcntl.h>
#include <unistd.h>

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

Result<RawOutputPtr> open_raw_output(const std::string& path, bool no_follow) {
    RawOutputPtr f(new RawOutput);
    f->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0), 0644);
    if (f->fd < 0) return std::unexpected(os_error(errno));
    return f;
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
