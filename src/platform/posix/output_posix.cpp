#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/output.hpp"

namespace quarno::platform {
namespace {

Error os_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

struct OutputFile::Impl {
    int fd = -1;
    std::vector<std::uint8_t> buffer;
    std::size_t capacity = 0;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    Status write_all(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error(errno));
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return {};
    }
};

OutputFile::OutputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Result<OutputFile> OutputFile::create(const std::string& path, std::size_t buffer_capacity) {
    auto impl = std::make_unique<Impl>();
    impl->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (impl->fd < 0) return std::unexpected(os_error(errno));
    impl->capacity = buffer_capacity;
    impl->buffer.reserve(buffer_capacity);
    return OutputFile(std::move(impl));
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
    Impl& f = *impl_;
    if (f.buffer.size() + bytes.size() > f.capacity) {
        if (auto s = flush(); !s) return s;
        if (bytes.size() >= f.capacity) return f.write_all(bytes.data(), bytes.size());
    }
    f.buffer.insert(f.buffer.end(), bytes.begin(), bytes.end());
    return {};
}

Status OutputFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Status OutputFile::flush() {
    Impl& f = *impl_;
    if (f.buffer.empty()) return {};
    auto s = f.write_all(f.buffer.data(), f.buffer.size());
    f.buffer.clear();
    return s;
}

Status create_dir_all(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    if (!std::filesystem::is_directory(path, ec)) return std::unexpected(os_error(EEXIST));
    return {};
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quarno::platform
