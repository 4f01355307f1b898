/*
 * Turns untrusted bytes into UTF-8 and does the small parsing and trimming jobs on text. Both
 * utf8_lossy and trim rest on utf8_sequence, which judges one sequence at a time and tells how far
 * to skip when it is bad. append_utf8 is the encoder behind the replacement character and the
 * UTF-16 decoder. The case and number helpers look at single ASCII bytes only. No function keeps
 * state between calls.
 */
#include "core/text.hpp"

#include <limits>

namespace quarno {

// The value is not checked, so surrogates and anything above 0x10FFFF must be kept out by the
// caller. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at s[i], or 0 when invalid. `bad_len`
// receives the length of the maximal invalid prefix to replace by one U+FFFD.
std::size_t utf8_sequence(ByteView s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
    const std::uint8_t b0 = s[i];
    bad_len = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    // These bounds apply to the second byte only, and the loop widens them again after it. Raising
    // lo for E0 and F0 rejects overlong forms; lowering hi rejects surrogates after ED and values
    // above 0x10FFFF after F4.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        const std::uint8_t b = s[i + k];
        if (b < lo || b > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        // Grows only once a byte has been accepted, so the byte that broke the sequence is decoded
        // afresh. E2 82 41 leaves 2 here: one U+FFFD, then "A".
        bad_len = k + 1;
    }
    return need;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

ByteView bytes_of(std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

std::string utf8_lossy(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = utf8_sequence(bytes, i, cp, bad);
        if (n == 0) {
            append_utf8(out, kReplacement);
            i += bad;
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
        }
    }
    return out;
}

std::string utf16le_lossy(ByteView bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = le16(bytes.data() + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t v = le16(bytes.data() + 2 * (i + 1));
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // An unpaired high surrogate uses up one unit only; the unit after it gets its own turn.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

// The result points into the caller's text and lives no longer than it. Invalid bytes count as
// non-space and stop the trimming.
std::string_view trim(std::string_view s) {
    const ByteView b = bytes_of(s);
    std::size_t start = 0;
    while (start < b.size()) {
        char32_t cp;
        std::size_t bad;
        const std::size_t n = utf8_sequence(b, start, cp, bad);
        if (n == 0 || !is_unicode_space(cp)) break;
        start += n;
    }
    std::size_t end = b.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t k = end - 1;
        while (k > start && (b[k] & 0xC0) == 0x80 && end - k < 4) --k;
        char32_t cp;
        std::size_t bad;
        const std::size_t n = utf8_sequence(b, k, cp, bad);
        // The sequence must end exactly at `end`: in "a", 20, 80 the step back lands on the space,
        // whose length 1 leaves the stray 80 uncovered, so nothing is cut.
        if (n == 0 || k + n != end || !is_unicode_space(cp)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes of multi-byte characters are all 0x80 or above and pass unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With v =
        // 1844674407370955161 a final digit 5 just fits and 6 is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    const auto v = parse_u64(s);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    // substr clamps to the length of s, so a text shorter than the prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace quarno
