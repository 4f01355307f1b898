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

namespace quarno::fs {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return str().size(); }
    bool empty() const { return str().empty(); }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    char operator[](std::size_t i) const { return str()[i]; }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    bool starts_with(std::string_view s) const { return str().starts_with(s); }
    bool ends_with(std::string_view s) const { return str().ends_with(s); }
    std::size_t find(std::string_view s, std::size_t pos = 0) const { return str().find(s, pos); }
    std::size_t rfind(std::string_view s, std::size_t pos = std::string::npos) const { return str().rfind(s, pos); }
    std::size_t find(char c, std::size_t pos = 0) const { return str().find(c, pos); }
    std::size_t rfind(char c, std::size_t pos = std::string::npos) const { return str().rfind(c, pos); }
    std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const { return str().substr(pos, n); }

    // Whether two entries hold the very same copy (not just equal texts).
    bool shares_with(const SharedText& other) const { return text_ == other.text_; }

    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend bool operator==(const SharedText& a, const T& b) {
        return std::string_view(a) == std::string_view(b);
    }
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend std::strong_ordering operator<=>(const SharedText& a, const T& b) {
        return std::string_view(a) <=> std::string_view(b);
    }

    friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.str()).append(b); }
    friend std::string operator+(const SharedText& a, const char* b) { return std::string(a.str()).append(b); }
    friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const SharedText& a, char b) { return a.str() + b; }
    friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

private:
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }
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
