#include "fs/entry/folder_text.hpp"

namespace quarno::fs {
namespace {

bool is_cut(std::string_view text) { return text.size() >= kCutMarker.size() && text.ends_with(kCutMarker); }

// The longest prefix of at most `limit` bytes that does not end inside a
// UTF-8 sequence.
std::size_t char_boundary(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string cut_folder_text(std::string text) {
    if (text.size() <= kMaxFolderText) return text;
    text.resize(char_boundary(text, kMaxFolderText - kCutMarker.size()));
    // A cut that lands just after a separator would show it twice.
    if (text.ends_with('/')) text.pop_back();
    text += kCutMarker;
    return text;
}

std::string child_folder(std::string_view parent, std::string_view name) {
    if (is_cut(parent)) return std::string(parent);
    std::string out;
    const bool root = parent == "/";
    out.reserve(std::min(kMaxFolderText + 1, (root ? 0 : parent.size()) + 1 + name.size()));
    if (!root) out.append(parent);
    out += '/';
    // Only what can still be shown is copied, however long the name claims.
    out.append(name.substr(0, kMaxFolderText + 1 - std::min(out.size(), kMaxFolderText + 1)));
    return cut_folder_text(std::move(out));
}

}  // namespace quarno::fs
