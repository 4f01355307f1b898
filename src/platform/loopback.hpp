#pragma once
// A one-shot TCP listener on the loopback address, for the browser's redirect
// at the end of a Google sign-in. Every wait is bounded: a sign-in that the
// user abandons, or a client that connects and says nothing, ends at a
// deadline instead of holding a thread forever.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace quarno::platform {

class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    LoopbackConnection(LoopbackConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LoopbackConnection& operator=(LoopbackConnection&&) = delete;
    ~LoopbackConnection();

    // Bytes up to and including the first line feed, or up to the end of the
    // stream; fails at `max_bytes` without a line feed, and at the deadline.
    Result<std::string> read_line(std::size_t max_bytes, std::chrono::steady_clock::time_point deadline);
    // Sends all of `data` and ends the connection gracefully: the writing side
    // is shut, and what the client still sends (the rest of its headers) is
    // read and dropped for up to a second, so that closing with unread bytes
    // does not reset the connection before the client has read the answer.
    Status answer_and_close(const std::string& data);

private:
    int fd_ = -1;
};

class LoopbackListener {
public:
    // Listens on 127.0.0.1 at a port the system chooses.
    static Result<LoopbackListener> open();
    LoopbackListener(LoopbackListener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();

    std::uint16_t port() const { return port_; }
    // The next connection, or an error at the deadline.
    Result<LoopbackConnection> accept_until(std::chrono::steady_clock::time_point deadline);

private:
    LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

inline constexpr const char* kTimedOut = "Tempo esgotado";

}  // namespace quarno::platform
