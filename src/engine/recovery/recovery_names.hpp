#pragma once
// Names for recovered files and folders. Names come from disks, so they are
// hostile input: every component is made safe to join below the output folder,
// fits the longest name a file system takes, and can be numbered when its
// place is taken ("photo.jpg" -> "photo (2).jpg").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/entry/recovered_entry.hpp"

namespace quarno::engine {

// The longest component written, in UTF-8 bytes: Linux and macOS take 255
// bytes, Windows 255 UTF-16 units, and a UTF-8 text never has more UTF-16
// units than bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// One component made safe to join: '/', '\', ':', C0 and C1 control
// characters and bidirectional embeddings, overrides and isolates (which make
// "gpj.exe" look like "exe.jpg") become '_'; a component made only of dots
// and spaces (which Windows shortens to ".." or nothing) has its dots
// replaced; an empty one becomes "_"; a Windows device name ("nul.txt",
// "com1") gets a leading '_'.
std::string safe_component(std::string_view raw);

// The place of the entry below an output folder: the folder's components and
// then the file name, each made safe with safe_component; "", "." and ".."
// folder components are dropped. The result never names anything outside the
// output folder. Lengths are not fitted yet (see numbered_name).
std::vector<std::string> recovery_path_components(const fs::RecoveredEntry& entry);

// The component as written for attempt `n` (1, 2, 3, ...): itself for 1,
// otherwise with " (n)" before its extension (a file's last ".ext" of at
// most 16 bytes that does not start the name) or at its end (a folder, or a
// name without such an extension). When longer than kMaxNameBytes the part
// before the extension is cut at a character boundary, so the extension and
// the number always survive.
std::string numbered_name(std::string_view component, std::uint64_t n, bool is_file);

}  // namespace quarno::engine
