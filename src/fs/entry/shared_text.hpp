#pragma once
// An immutable text shared by the entries that hold it: every file of one
// folder points at one copy of the folder's path instead of carrying its own,
// so a folder of thousands of files with a long path costs that path once.
// It reads like a std::string (it converts to const std::string& and to
// std::string_view, compares with any text, prints and formats as its text)
// and is written as plain text wherever entries are written.
#include <compare>
#include <concepts>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fs/entry/text_like.hpp"

namespace quarno::fs {

class SharedText : public TextLike<SharedText> {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : empty_text(); }

    // Whether two entries hold the very same copy (not just equal texts).
    bool shares_with(const SharedText& other) const { return text_ == other.text_; }

    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend bool operator==(const SharedText& a, const T& b) {
        return std::string_view(a) == std::string_view(b);
    }

private:
    std::shared_ptr<const std::string> text_;
};

// Written and read as a plain JSON string.
template <class Json>
void to_json(Json& j, const SharedText& t) {
    j = t.str();
}
template <class Json>
void from_json(const Json& j, SharedText& t) {
    t = SharedText(j.template get<std::string>());
}

}  // namespace quarno::fs

template <>
struct fmt::formatter<quarno::fs::SharedText> : fmt::formatter<std::string_view> {
    auto format(const quarno::fs::SharedText& t, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(t), ctx);
    }
};
