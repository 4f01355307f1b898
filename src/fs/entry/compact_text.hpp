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

#include "fs/entry/text_like.hpp"

namespace quarno::fs {

class InternedText : public TextLike<InternedText> {
public:
    InternedText() = default;
    InternedText(std::string_view text) : text_(intern(text)) {}
    InternedText(const std::string& text) : InternedText(std::string_view(text)) {}
    InternedText(const char* text) : InternedText(std::string_view(text)) {}

    const std::string& str() const { return text_ ? *text_ : empty_text(); }

    // Equal texts are the same copy: comparing two is comparing pointers.
    friend bool operator==(const InternedText& a, const InternedText& b) { return a.text_ == b.text_ || a.str() == b.str(); }
    template <class T>
        requires(std::convertible_to<const T&, std::string_view> && !std::same_as<T, InternedText>)
    friend bool operator==(const InternedText& a, const T& b) {
        return std::string_view(a) == std::string_view(b);
    }

private:
    // The one kept copy of `text` (null for the empty text). Thread-safe.
    static const std::string* intern(std::string_view text);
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
