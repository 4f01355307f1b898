#include "cloud/folder_names.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "engine/recovery/recovery_names.hpp"

namespace quarno::cloud {

void FolderNames::add_existing(std::string_view name, std::uint64_t size) {
    existing_[ascii_lower(name)].push_back(size);
}

FolderNames::Pick FolderNames::claim(std::string_view name, std::uint64_t size) {
    // Ends: every step either returns or passes a name that is held or handed
    // out, and there are finitely many of those.
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = n == 1 ? std::string(name) : engine::numbered_name(name, n, true);
        std::string key = ascii_lower(candidate);
        if (claimed_.contains(key)) continue;
        const auto held = existing_.find(key);
        const bool same_size =
            held != existing_.end() && std::find(held->second.begin(), held->second.end(), size) != held->second.end();
        if (held != existing_.end() && !same_size) continue;
        claimed_.insert(std::move(key));
        return Pick{std::move(candidate), same_size};
    }
}

}  // namespace quarno::cloud
