/*
 * Grows and prints the chain of an error: context() moves the old message to the front of the
 * causes, and report() prints them in that order.
 */
#include "core/error.hpp"

namespace quarno {

Error Error::context(std::string message) && {
    // Must run before message_ is replaced. Wrapping "a" in "b" and then in "c" leaves "c" on top
    // with causes "b", "a".
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(message);
    return std::move(*this);
}

Error Error::context(std::string message) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(message));
}

std::string Error::report() const {
    std::string out = "Error: " + message_ + "\n";
    if (causes_.empty()) return out;
    out += "\nCaused by:\n";
    if (causes_.size() == 1) {
        out += "    " + causes_.front() + "\n";
        return out;
    }
    for (std::size_t i = 0; i < causes_.size(); ++i)
        out += "    " + std::to_string(i) + ": " + causes_[i] + "\n";
    return out;
}

}  // namespace quarno
