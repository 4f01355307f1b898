/*
 * Maps kinds to texts and back through kKindNames, whose positions must match the FileKind values.
 */
#include "carve/file_kind.hpp"

#include "core/text.hpp"

namespace quarno::carve {

// Unchecked index: kNoKind (255) cast to a FileKind would read past the table.
std::string_view file_kind_name(FileKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

Result<FileKind> parse_file_kind(std::string_view text) {
    std::string_view t = trim(text);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    // " ..JPG" is "jpg" by now.
    const std::string name = ascii_lower(t);
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<FileKind>(i);
    return fail("tipo desconhecido '" + name + "'");
}

std::vector<FileKind> kinds_from_exts(const std::vector<std::string>& exts) {
    std::vector<FileKind> kinds;
    // Order and duplicates stay: "jpg", "foo", ".JPG" gives Jpg twice.
    for (const auto& e : exts)
        if (auto k = parse_file_kind(e)) kinds.push_back(*k);
    return kinds;
}

}  // namespace quarno::carve
