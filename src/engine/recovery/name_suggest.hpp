#pragma once
// Better names for found PDF and XML files whose names say nothing.
//
// Deleted entries and numbered names ("00012345.pdf") tell the user little.
// For PDF and XML finds whose name stem holds no ASCII letter, the first
// bytes of the file are read and a title is taken from them (the PDF's
// /Title string, or an XML name or title element); it becomes a file-name
// slug, and the old stem's last six characters are kept after it so that
// names stay distinct. The scan engine calls this for its first accepted
// finds of the file-system layer, before they enter the job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// How much of a file is read to look for its title.
inline constexpr std::uint64_t kNameProbeBytes = 8192;

// Longest slug, in characters (Unicode scalar values).
inline constexpr std::size_t kSlugMaxChars = 36;

// May replace `entry.name` (only the name: ext, folder and the rest stay).
// Leaves the entry alone unless its ext is exactly "pdf" or "xml", it is not
// "overwritten", its size is above 0, its stem has no ASCII letter, some
// bytes could be read and they yield a slug. Never fails.
void suggest_name_from_content(const source::DeviceSource& source, fs::RecoveredEntry& entry);

// The slug of the PDF title whose "/Title" key starts at byte `title_pos` of
// `text`: the text between the first '(' after the key and the first ')'
// after that (escapes and hexadecimal strings are not decoded).
std::optional<std::string> pdf_title(std::string_view text, std::size_t title_pos);

// The text between the first `open_tag` and the first `close_tag` after it,
// trimmed of white space, when it is longer than 2 bytes. Tags match byte for
// byte, case included.
std::optional<std::string> text_between_tags(std::string_view text, std::string_view open_tag,
                                             std::string_view close_tag);

// The title's words (after sanitize_name_spaces) joined with '_' and cut to
// kSlugMaxChars characters; nothing when there are no words or the result
// has no ASCII letter.
std::optional<std::string> title_slug(std::string_view title);

// The text with every character that is not a letter or digit of any script,
// a space, '-' or '_' replaced by a space.
std::string sanitize_name_spaces(std::string_view text);

}  // namespace quarno::engine
