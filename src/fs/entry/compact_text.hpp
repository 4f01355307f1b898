#pragma once
// Texts of a found-file record held in one pointer each, so that an entry of
// a scan of millions costs a few bytes per text instead of a string object.
//
// InternedText holds one of a few texts that many entries repeat (a layer,
// a status, an extension): every distinct text is kept once for the life of
// the program and entries point at it. It reads like a std::string, as
// SharedText does, and is written as plain text.
//
// OptionalText is an optional text that entries mostly hold without (the time
// of a recovery) or hold once each (a modification time): absent costs only
// its pointer, present one block of its length. It reads like a
// std::optional<std::string>.
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quarno::fs {

class InternedText {
public:
    InternedText() = default;
    InternedText(std::string_view text) : text_(intern(text)) {}
    InternedText(const std::string& text) : InternedText(std::string_view(text)) {}
    InternedText(const char* text) : InternedText(std::string_view(text)) {}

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
    std::size_t find(char c, std::size_t pos = 0) const { return str().find(c, pos); }
    std::size_t rfind(char c, std::size_t pos = std::string::npos) const { return str().rfind(c, pos); }
    std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const { return str().substr(pos, n); }

    // Equal texts are the same copy: comparing two is comparing pointers.
    friend bool operator==(const InternedText& a, const InternedText& b) { return a.text_ == b.text_ || a.str() == b.str(); }
    template <class T>
        requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, InternedText>)
    friend bool operator==(const InternedText& a, const T& b) {
        return std::string_view(a) == std::string_view(b);
    }
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend std::strong_ordering operator<=>(const InternedText& a, const T& b) {
        return std::string_view(a) <=> std::string_view(b);
    }

    friend std::string operator+(const InternedText& a, std::string_view b) { return std::string(a.str()).append(b); }
    friend std::string operator+(const InternedText& a, const char* b) { return std::string(a.str()).append(b); }
    friend std::string operator+(const InternedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const char* a, const InternedText& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const std::string& a, const InternedText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const InternedText& t) { return out << t.str(); }

private:
    // The one kept copy of `text` (null for the empty text). Thread-safe.
    static const std::string* intern(std::string_view text);
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }
    const std::string* text_ = nullptr;
};

class OptionalText {
public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) {}
    OptionalText(std::string_view text) { assign(text); }
    OptionalText(const std::string& text) { assign(text); }
    OptionalText(const char* text) { assign(text); }
    OptionalText(const std::optional<std::string>& text) {
        if (text) assign(*text);
    }
    OptionalText(const OptionalText& other) {
        if (other) assign(other.view());
    }
    OptionalText(OptionalText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    OptionalText& operator=(OptionalText other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~OptionalText() { reset(); }

    bool has_value() const { return block_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The text; only when there is one.
    std::string operator*() const { return std::string(view()); }
    std::string value() const { return std::string(view()); }
    std::string value_or(std::string_view fallback) const { return std::string(has_value() ? view() : fallback); }
    std::string_view view() const {
        if (!block_) return {};
        std::uint32_t n;
        std::memcpy(&n, block_, sizeof n);
        return {block_ + sizeof n, n};
    }
    operator std::optional<std::string>() const {
        if (!block_) return std::nullopt;
        return std::string(view());
    }
    void reset() {
        delete[] block_;
        block_ = nullptr;
    }

    friend bool operator==(const OptionalText& a, const OptionalText& b) {
        return a.has_value() == b.has_value() && a.view() == b.view();
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!b || a.view() == *b);
    }
    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend bool operator==(const OptionalText& a, const T& b) {
        return a.has_value() && a.view() == std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& t) {
        return t ? out << t.view() : out << "(nullopt)";
    }

private:
    // [length: 4 bytes][text], one allocation.
    void assign(std::string_view text) {
        reset();
        const auto n = static_cast<std::uint32_t>(text.size());
        block_ = new char[sizeof n + n];
        std::memcpy(block_, &n, sizeof n);
        std::memcpy(block_ + sizeof n, text.data(), n);
    }
    char* block_ = nullptr;
};

// Written and read as plain JSON (a string; null for an absent optional).
template <class Json>
void to_json(Json& j, const InternedText& t) {
    j = t.str();
}
template <class Json>
void from_json(const Json& j, InternedText& t) {
    t = InternedText(j.template get<std::string>());
}
template <class Json>
void to_json(Json& j, const OptionalText& t) {
    if (t) {
        j = *t;
    } else {
        j = nullptr;
    }
}

}  // namespace quarno::fs

template <>
struct fmt::formatter<quarno::fs::InternedText> : fmt::formatter<std::string_view> {
    auto format(const quarno::fs::InternedText& t, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(t), ctx);
    }
};
