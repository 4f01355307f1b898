/*
 * Builds a read-only string interface on one function: the reading members and operators go
 * through the str() of `Text`, the type that inherits from TextLike<Text>. The call is bound at
 * compile time, so no virtual table pointer is added to the texts of an entry. The references,
 * views, iterators and pointers handed out point into the string that str() returns, so they must
 * not outlive it.
 */
#pragma once
// The reading side of std::string for the entry's own text types (SharedText,
// InternedText): a type that gives str() gets the rest of what code that
// reads a std::string uses, so entries can hold their texts compactly without
// their readers knowing.
#include <compare>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace quarno::fs {

template <class Text>
class TextLike {
public:
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return str().size(); }
    bool empty() const { return str().empty(); }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    // An index equal to size() gives the terminating zero, as in a const std::string; a larger one
    // is undefined.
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

    template <class T>
        requires std::convertible_to<const T&, std::string_view>
    friend std::strong_ordering operator<=>(const Text& a, const T& b) {
        // Compares byte by byte as unsigned values, so "B" comes before "a", and "é" in UTF-8
        // after "z". C++ does not derive == from this operator, so SharedText declares its own.
        return std::string_view(a) <=> std::string_view(b);
    }

    friend std::string operator+(const Text& a, std::string_view b) { return std::string(a.str()).append(b); }
    // A string literal converts to std::string_view and to std::string equally well; this exact
    // match keeps `text + "x"` from being ambiguous.
    friend std::string operator+(const Text& a, const char* b) { return std::string(a.str()).append(b); }
    friend std::string operator+(const Text& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const Text& a, char b) { return a.str() + b; }
    friend std::string operator+(std::string_view a, const Text& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const char* a, const Text& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const std::string& a, const Text& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.str(); }

protected:
    // Gives str() something to refer to when no text is held, as in a default-built SharedText;
    // the static lives on after the call.
    static const std::string& empty_text() {
        static const std::string empty;
        return empty;
    }

private:
    // `Text` must declare its own str(), which hides this one; otherwise the cast would lead back
    // here and recurse without end.
    const std::string& str() const { return static_cast<const Text&>(*this).str(); }
};

}  // namespace quarno::fs
