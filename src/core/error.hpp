#pragma once
// The program's error value: a message plus the chain of causes beneath it,
// outermost first. Fallible operations return Result<T>; callers wrap lower
// errors with context sentences instead of replacing them.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quarno {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }
    // Causes below the message, nearest first.
    const std::vector<std::string>& causes() const { return causes_; }

    // Wraps this error: `message` becomes the top and the old top its first cause.
    Error context(std::string message) &&;
    Error context(std::string message) const&;

    // The report printed by the command line: "Error: msg", then, when there
    // are causes, a blank line, "Caused by:" and the causes indented (numbered
    // from 0 when there are several).
    std::string report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

// Adds a context sentence to the error of `r`, passing a value through untouched.
template <class T>
Result<T> with_context(Result<T> r, std::string message) {
    if (!r) return std::unexpected(std::move(r.error()).context(std::move(message)));
    return r;
}

}  // namespace quarno
