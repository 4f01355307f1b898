#pragma once
// Folder texts of found entries. A path built from a damaged or crafted tree
// can be thousands of folders deep; kept whole it would cost every entry in it
// (and the saved scan) hundreds of KiB. Texts are cut instead: at most
// kMaxFolderText bytes, cut at a character boundary and ending in a visible
// marker, so that a cut path can never be taken for a real one.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarno::fs {

inline constexpr std::size_t kMaxFolderText = 4096;
inline constexpr std::string_view kCutMarker = "/…";

// The folder `name` inside `parent` ("/" is the root): "/name" or
// "parent/name", cut as above. A parent that was already cut stays as it is:
// everything below a cut folder shares its text.
std::string child_folder(std::string_view parent, std::string_view name);

// `text` cut to kMaxFolderText bytes as above (unchanged when it fits).
std::string cut_folder_text(std::string text);

}  // namespace quarno::fs
