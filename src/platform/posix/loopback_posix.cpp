#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/loopback.hpp"

namespace quarno::platform {
namespace {

Error os_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// Waits until `fd` is ready for `events` or the deadline passes.
Status wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(kTimedOut);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n > 0) return {};
        if (n < 0 && errno != EINTR) return std::unexpected(os_error(errno));
    }
}

}  // namespace

LoopbackConnection::~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> LoopbackConnection::read_line(std::size_t max_bytes, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char buf[1024];
    while (line.size() < max_bytes) {
        if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return std::unexpected(std::move(ready.error()));
        const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, max_bytes - line.size()), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return line;
        // The line ends at the first line feed; the rest of the request is not needed.
        const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
        if (nl) return line.append(buf, static_cast<std::size_t>(nl - buf + 1));
        line.append(buf, static_cast<std::size_t>(n));
    }
    return fail("Linha de requisição longa demais");
}

Status LoopbackConnection::answer_and_close(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buf[1024];
    std::size_t drained = 0;
    while (drained < 65536 && wait_ready(fd_, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        if (n > 0) drained += static_cast<std::size_t>(n);
    }
    return {};
}

Result<LoopbackListener> LoopbackListener::open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_error(err));
    }
    return LoopbackListener(fd, ntohs(addr.sin_port));
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

Result<LoopbackConnection> LoopbackListener::accept_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (auto ready = wait_ready(fd_, POLLIN, deadline); !ready) return std::unexpected(std::move(ready.error()));
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return LoopbackConnection(c);
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return std::unexpected(os_error(errno));
    }
}

}  // namespace quarno::platform
