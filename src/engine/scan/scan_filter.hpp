#pragma once
// Which finds a scan keeps, and the leading bytes that prove a find's content
// is still where its record says.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "fs/entry/recovered_entry.hpp"

namespace quarno::engine {

// The user's choice of extensions: absent for "everything", otherwise a
// non-empty set of lower-case extension texts without dots.
using ExtSelection = std::optional<std::set<std::string>>;

// Extensions of operating-system and program files (compared after ASCII
// lower-casing); "bin" is among them, so finds without a usable extension go too.
bool is_system_ext(std::string_view ext);

// The signature a file of this extension starts with (exact, case-sensitive
// match on the text), or an empty span when the extension has none.
std::span<const std::uint8_t> magic_for_ext(std::string_view ext);

// Whether `bytes` starts with the signature of `ext`; false when it has none.
bool starts_with_magic(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic);

// The acceptance filter applied to every find of both layers: system files
// out when asked, then only the selected extensions when there is a selection.
struct AcceptanceFilter {
    const ExtSelection* selection = nullptr;
    bool ignore_sys = false;

    bool accepts(const fs::RecoveredEntry& entry) const;
};

}  // namespace quarno::engine
