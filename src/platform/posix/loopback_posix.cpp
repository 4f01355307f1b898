/*
 * Accepts loopback TCP connections and collects one request line from whichever client finishes
 * first. next_request() runs a single poll loop over the listening socket and the waiting
 * connections, letting read_ready() gather bytes and accept_one() add newcomers. A finished
 * connection leaves the list through hand_back(), and its new owner replies with
 * answer_and_close(). Each descriptor has one owner, and -1 marks one that was moved away.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    // Each poll lasts at most a second, which also keeps the cast to int in range. Timeouts and
    // interrupted calls go round again with the time left recomputed.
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

// Erasing from `waiting_` relies on this: later entries are moved down one place, and the
// descriptor being overwritten must be closed or it would leak.
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

Status LoopbackConnection::answer_and_close(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send() may take only part of the data, so `done` tracks the rest. MSG_NOSIGNAL turns a
        // client that has gone into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd_, SHUT_WR);
    // The rest of the request comes at once; a client that then stays open
    // is let go after a short quiet spell, so that it holds nothing back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const auto quiet = std::chrono::milliseconds(100);
    char buf[1024];
    std::size_t drained = 0;
    // Draining stops at whichever comes first: 64 KiB read, 100 ms of quiet or the one-second
    // deadline. Its outcome does not matter, as the answer has been sent by then.
    while (drained < 65536 && wait_ready(fd_, POLLIN, std::min(deadline, std::chrono::steady_clock::now() + quiet))) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        if (n > 0) drained += static_cast<std::size_t>(n);
    }
    return {};
}

Result<LoopbackListener> LoopbackListener::open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(os_error(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose; getsockname() below writes the chosen port back into
    // `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 32) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close() may change errno.
        const int err = errno;
        ::close(fd);
        return std::unexpected(os_error(err));
    }
    return LoopbackListener(fd, ntohs(addr.sin_port));
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

// Appends to what earlier rounds left in `w.line`. The recv size is capped so the line cannot pass
// `max_bytes`: with a limit of 8192 and 8000 held, at most 192 are asked for. A line feed as byte
// 8192 still counts, since it is looked for before the length is checked. `max_bytes` must exceed
// what a connection already holds, also from earlier calls.
std::optional<Result<std::string>> LoopbackListener::read_ready(Waiting& w, std::size_t max_bytes) {
    char buf[1024];
    const ssize_t n = ::recv(w.connection.fd_, buf, std::min(sizeof buf, max_bytes - w.line.size()), MSG_DONTWAIT);
    if (n < 0) {
        // The accepted socket blocks, so MSG_DONTWAIT is what keeps one silent client from
        // stalling the others; having nothing to read just means waiting for the next poll.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return Result<std::string>(std::unexpected(os_error(errno)));
    }
    // The client ended its stream: whatever it sent is the line, even if empty.
    if (n == 0) return Result<std::string>(std::move(w.line));
    // The line ends at the first line feed; the rest of the request is not needed.
    if (const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n))))
        return Result<std::string>(std::move(w.line.append(buf, static_cast<std::size_t>(nl - buf + 1))));
    w.line.append(buf, static_cast<std::size_t>(n));
    if (w.line.size() >= max_bytes) return Result<std::string>(fail("Linha de requisição longa demais"));
    return std::nullopt;
}

LoopbackRequest LoopbackListener::hand_back(std::size_t index, Result<std::string> line) {
    // The connection is moved out before the erase, leaving -1 in its slot, so erasing does not
    // close the one handed back.
    LoopbackRequest done{std::move(waiting_[index].connection), std::move(line)};
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
    return done;
}

Status LoopbackListener::accept_one(std::chrono::milliseconds read_limit) {
    // The listening socket does not block (a client gone between poll and
    // accept leaves nothing to wait for); the accepted one does, for the
    // answer's plain writes: only the reads here wait, on poll.
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
        // These mean there is no client to take this time, not that the listener is broken.
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return std::unexpected(os_error(errno));
    }
    // Entries are kept in order of arrival, so the first has waited longest; erasing it closes its
    // socket.
    if (waiting_.size() == kMostWaiting) waiting_.erase(waiting_.begin());
    waiting_.push_back({LoopbackConnection(c), {}, std::chrono::steady_clock::now() + read_limit});
    return {};
}

Result<LoopbackRequest> LoopbackListener::next_request(std::size_t max_bytes, std::chrono::milliseconds read_limit,
                                                       std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> polled;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        auto wake = deadline;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            // Checked before the overall deadline, so an expired connection is still handed back
            // for an answer when both have passed.
            if (waiting_[i].until <= now) return hand_back(i, fail(kTimedOut));
            wake = std::min(wake, waiting_[i].until);
        }
        if (now >= deadline) return fail(kTimedOut);
        // Rebuilt each round to match the list: slot 0 is the listener and slot i + 1 is
        // waiting_[i].
        polled.assign(1, pollfd{fd_, POLLIN, 0});
        for (const Waiting& w : waiting_) polled.push_back(pollfd{w.connection.fd_, POLLIN, 0});
        // Rounded up, so that 0.4 ms left becomes 1 ms; a timeout of 0 would make the loop spin
        // until the moment came.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        const int n = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) return std::unexpected(os_error(errno));
        if (n <= 0) continue;
        // Connections already open first: a redirect sent is served before
        // anything newer is let in.
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            // Hangups and errors count too, and the recv in read_ready() finds out which it was.
            if (polled[i + 1].revents == 0) continue;
            if (auto line = read_ready(waiting_[i], max_bytes)) return hand_back(i, std::move(*line));
        }
        // Accepting comes last because it can drop the oldest entry and add another, after which
        // the slots in `polled` no longer match the list.
        if (polled[0].revents != 0)
            if (auto s = accept_one(read_limit); !s) return std::unexpected(std::move(s.error()));
    }
}

}  // namespace quarno::platform
