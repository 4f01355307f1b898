#pragma once
// A one-shot TCP listener on the loopback address, for the browser's redirect
// at the end of a Google sign-in. Every wait is bounded: a sign-in that the
// user abandons, or a client that connects and says nothing, ends at a
// deadline instead of holding a thread forever. Connections are served side
// by side, so one that says nothing (a browser's spare connection, a stray
// local client) never holds back one that speaks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quarno::platform {

class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    LoopbackConnection(LoopbackConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LoopbackConnection& operator=(LoopbackConnection&& o) noexcept;
    ~LoopbackConnection();
    // Sends all of `data` and ends the connection gracefully: the writing side
    // is shut, and what the client still sends (the rest of its headers) is
    // read and dropped, until the client closes, goes quiet for 100 ms or a
    // second has passed, so that closing with unread bytes does not reset the
    // connection before the client has read the answer.
    Status answer_and_close(const std::string& data);

private:
    friend class LoopbackListener;
    int fd_ = -1;
};

// What one connection sent: its request line (bytes up to and including the
// first line feed, or up to the end of its stream), or why there is none (too
// long, or its time to send it ran out), and the connection to answer on.
struct LoopbackRequest {
    LoopbackConnection connection;
    Result<std::string> line;
};

class LoopbackListener {
public:
    // Listens on 127.0.0.1 at a port the system chooses.
    static Result<LoopbackListener> open();
    LoopbackListener(LoopbackListener&& o) noexcept
        : fd_(o.fd_), port_(o.port_), waiting_(std::move(o.waiting_)) {
        o.fd_ = -1;
    }
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();

    std::uint16_t port() const { return port_; }

    // Accepts connections and reads from whichever has bytes, all at once,
    // until one of them is done: it has sent its request line, or sent
    // `max_bytes` without a line feed, or been open `read_limit` without
    // finishing. That one is handed back; the others stay for the next call.
    // At most kMostWaiting connections are held: a newer one closes the one
    // waiting longest. Fails at `deadline` (kTimedOut), or when accepting does.
    Result<LoopbackRequest> next_request(std::size_t max_bytes, std::chrono::milliseconds read_limit,
                                         std::chrono::steady_clock::time_point deadline);

    static constexpr std::size_t kMostWaiting = 16;

private:
    struct Waiting {
        LoopbackConnection connection;
        std::string line;  // what it has sent so far
        std::chrono::steady_clock::time_point until;
    };
    LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    // Reads what `w` has ready; nullopt while its line is not done.
    static std::optional<Result<std::string>> read_ready(Waiting& w, std::size_t max_bytes);
    LoopbackRequest hand_back(std::size_t index, Result<std::string> line);
    Status accept_one(std::chrono::milliseconds read_limit);

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Waiting> waiting_;  // oldest first
};

inline constexpr const char* kTimedOut = "Tempo esgotado";

}  // namespace quarno::platform
