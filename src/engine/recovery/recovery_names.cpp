#include "engine/recovery/recovery_names.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace quarno::engine {
namespace {

bool is_unsafe_byte(unsigned char b) { return b == '/' || b == '\\' || b == ':' || b < 0x20 || b == 0x7F; }

// The length of a character that must not reach a name, starting at `i`, or
// 0: C1 controls (U+0080..U+009F, "C2 80".."C2 9F") and the bidirectional
// embeddings, overrides (U+202A..U+202E) and isolates (U+2066..U+2069).
std::size_t unsafe_sequence_at(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (at(i) == 0xC2 && i + 1 < s.size() && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
    if (at(i) == 0xE2 && i + 2 < s.size()) {
        const unsigned char b1 = at(i + 1);
        const unsigned char b2 = at(i + 2);
        if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;
        if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
    }
    return is_unsafe_byte(at(i)) ? 1 : 0;
}

// Windows opens these names (with any extension) as devices, in any folder:
// a file recovered as "nul.txt" would vanish there while counting as written.
bool is_reserved_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string lower = ascii_lower(stem);
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    if (std::find(kPlain.begin(), kPlain.end(), lower) != kPlain.end()) return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

// The longest prefix of `s` of at most `max` bytes that ends on a character
// boundary (never inside a UTF-8 sequence).
std::string_view cut_at_char(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

constexpr std::size_t kMaxExtensionBytes = 16;

}  // namespace

std::string safe_component(std::string_view raw) {
    std::string s;
    s.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        if (const std::size_t bad = unsafe_sequence_at(raw, i); bad > 0) {
            s.push_back('_');
            i += bad;
        } else {
            s.push_back(raw[i++]);
        }
    }
    // Windows drops trailing dots and spaces, so ". ." or "..." could end up
    // meaning ".." or the folder itself; such a component keeps its length
    // but loses its dots.
    if (s.find_first_not_of(". ") == std::string::npos) std::replace(s.begin(), s.end(), '.', '_');
    if (s.empty()) s.push_back('_');
    if (is_reserved_device_name(s)) s = "_" + s;
    return s;
}

std::vector<std::string> recovery_path_components(const fs::RecoveredEntry& entry) {
    std::vector<std::string> parts;
    std::string_view folder = entry.folder;
    while (!folder.empty()) {
        const std::size_t slash = folder.find('/');
        const std::string_view raw = folder.substr(0, slash);
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        if (raw.empty() || raw == "." || raw == "..") continue;
        parts.push_back(safe_component(raw));
    }
    parts.push_back(safe_component(entry.name));
    return parts;
}

std::string numbered_name(std::string_view component, std::uint64_t n, bool is_file) {
    std::string_view stem = component;
    std::string_view ext;
    if (is_file) {
        const std::size_t dot = component.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && component.size() - dot <= kMaxExtensionBytes) {
            stem = component.substr(0, dot);
            ext = component.substr(dot);
        }
    }
    const std::string number = n > 1 ? " (" + std::to_string(n) + ")" : std::string();
    const std::size_t room = kMaxNameBytes - number.size() - ext.size();
    std::string out(cut_at_char(stem, room));
    out += number;
    out += ext;
    return out;
}

}  // namespace quarno::engine
