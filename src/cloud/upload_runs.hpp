#pragma once
// Every upload run of the process (a Drive recovery job, a live stream) holds
// a ticket while it runs, so that closing the program can stop them all and
// wait until none is left. Stopping is clean: no new file starts, and a file
// under way stops between two pieces and is abandoned where nothing of it is
// kept (the Drive session is dropped, rclone's temporary name removed), so the
// remote never holds a file cut short by the program's end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quarno::cloud {

// The start of the error of an upload abandoned because the program closes.
inline constexpr const char* kUploadStopped = "Envio interrompido: o programa está sendo fechado";

class UploadRuns {
public:
    // Held by a run from its start to its end.
    class Ticket {
    public:
        explicit Ticket(UploadRuns* owner) : owner_(owner) {}
        Ticket(Ticket&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

    private:
        UploadRuns* owner_;
    };

    Ticket enter();

    // From now on every run stops: no file starts, files under way stop at
    // their next piece. Cannot be undone (the program is ending).
    void stop_all();
    bool stopping() const;

    // Waits `pause` (between two attempts of a request), waking as soon as
    // the runs are stopped; true when they are not.
    bool pause(std::chrono::milliseconds pause) const;

    // Runs that still hold a ticket.
    std::size_t running() const;

    // Waits until no run holds a ticket or the time is up; true when none is left.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    void leave();

    mutable std::mutex lock_;
    mutable std::condition_variable idle_;
    mutable std::condition_variable stopped_;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

// The process's one registry.
UploadRuns& upload_runs();

}  // namespace quarno::cloud
