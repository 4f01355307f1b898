/*
 * Counts the runs under way behind one mutex: enter() adds one and hands out a Ticket, whose
 * destructor takes it off again through leave(). enter() still gives tickets after stop_all(), so
 * a run has to ask stopping() or pause() itself.
 */
#include "cloud/upload_runs.hpp"

namespace quarno::cloud {

UploadRuns::Ticket::~Ticket() {
    // A ticket that was moved from has no owner, so each run is counted down once.
    if (owner_) owner_->leave();
}

UploadRuns::Ticket UploadRuns::enter() {
    std::lock_guard guard(lock_);
    ++running_;
    return Ticket(this);
}

void UploadRuns::leave() {
    std::lock_guard guard(lock_);
    if (--running_ == 0) idle_.notify_all();
}

void UploadRuns::stop_all() {
    std::lock_guard guard(lock_);
    stopping_ = true;
    stopped_.notify_all();
}

bool UploadRuns::stopping() const {
    std::lock_guard guard(lock_);
    return stopping_;
}

bool UploadRuns::pause(std::chrono::milliseconds pause) const {
    std::unique_lock guard(lock_);
    // wait_for gives the predicate's value, so a stop set before the call returns false without
    // waiting.
    return !stopped_.wait_for(guard, pause, [&] { return stopping_; });
}

std::size_t UploadRuns::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool UploadRuns::wait_idle(std::chrono::milliseconds limit) const {
    std::unique_lock guard(lock_);
    return idle_.wait_for(guard, limit, [&] { return running_ == 0; });
}

UploadRuns& upload_runs() {
    static auto* runs = new UploadRuns;  // never destroyed: an upload may still run at exit
    return *runs;
}

}  // namespace quarno::cloud
