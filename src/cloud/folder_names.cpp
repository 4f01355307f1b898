/*
 * Picks the first name that neither the folder nor an earlier claim of the run holds, comparing
 * lower-cased keys. Nothing here locks, so callers sharing an object must serialise their calls,
 * as claim_drive_name does.
 */
#include "cloud/folder_names.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "engine/recovery/recovery_names.hpp"

namespace quarno::cloud {

void FolderNames::add_existing(std::string_view name, std::uint64_t size, std::optional<std::string> md5) {
    // A key can hold several items, as FOTO.JPG and foto.jpg fold together.
    existing_[ascii_lower(name)].push_back(Item{size, std::move(md5)});
    sizes_.insert(size);
}

bool FolderNames::holds_size(std::uint64_t size) const { return sizes_.contains(size); }

FolderNames::Pick FolderNames::claim(std::string_view name, std::uint64_t size,
                                     const std::optional<std::string>& md5) {
    // A checksum missing on either side means no match, so the file gets a free name.
    return claim_where(name, [&](const Item& item) { return item.size == size && md5 && item.md5 == md5; });
}

FolderNames::Pick FolderNames::claim(std::string_view name, std::uint64_t size) {
    return claim_where(name, [&](const Item& item) { return item.size == size; });
}

FolderNames::Pick FolderNames::claim_where(std::string_view name, const std::function<bool(const Item&)>& same) {
    // Ends: every step either returns or passes a name that is held or handed
    // out, and there are finitely many of those.
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = n == 1 ? std::string(name) : engine::numbered_name(name, n, true);
        std::string key = ascii_lower(candidate);
        // Tested before the folder's items, so an item stands for one file only: a second
        // identical file moves on to "name (2)".
        if (claimed_.contains(key)) continue;
        const auto held = existing_.find(key);
        const bool same_file =
            held != existing_.end() && std::any_of(held->second.begin(), held->second.end(), same);
        if (held != existing_.end() && !same_file) continue;
        claimed_.insert(std::move(key));
        return Pick{std::move(candidate), same_file};
    }
}

}  // namespace quarno::cloud
