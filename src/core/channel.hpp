#pragma once
// A bounded multi-producer channel. send() blocks while the channel is full
// and fails once every receiver is gone; recv() blocks while it is empty and
// gives nullopt once every sender is gone and the queue is drained.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quarno {

template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : capacity_(capacity) {}

    bool send(T value) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return queue_.size() < capacity_ || receiver_gone_; });
        if (receiver_gone_) return false;
        queue_.push_back(std::move(value));
        not_empty_.notify_one();
        return true;
    }

    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return !queue_.empty() || senders_gone_; });
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        not_full_.notify_one();
        return value;
    }

    void close_sending() {
        std::lock_guard lock(mutex_);
        senders_gone_ = true;
        not_empty_.notify_all();
    }

    void close_receiving() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
        not_full_.notify_all();
    }

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_full_, not_empty_;
    std::deque<T> queue_;
    bool senders_gone_ = false;
    bool receiver_gone_ = false;
};

// The sending and receiving ends close the channel when they are dropped, so a
// thread that leaves by any path never strands the other side.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}
    Sender(Sender&&) noexcept = default;
    // The end being replaced leaves, exactly as if it were dropped.
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            if (ch_) ch_->close_sending();
            ch_ = std::move(other.ch_);
        }
        return *this;
    }
    ~Sender() {
        if (ch_) ch_->close_sending();
    }
    bool send(T value) { return ch_->send(std::move(value)); }

private:
    std::shared_ptr<Channel<T>> ch_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            if (ch_) ch_->close_receiving();
            ch_ = std::move(other.ch_);
        }
        return *this;
    }
    ~Receiver() {
        if (ch_) ch_->close_receiving();
    }
    std::optional<T> recv() { return ch_->recv(); }

private:
    std::shared_ptr<Channel<T>> ch_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto ch = std::make_shared<Channel<T>>(capacity);
    return {Sender<T>(ch), Receiver<T>(ch)};
}

}  // namespace quarno
