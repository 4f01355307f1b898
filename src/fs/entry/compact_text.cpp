#include "fs/entry/compact_text.hpp"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace quarno::fs {
namespace {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Never shrinks: entries anywhere in the program may point at any text.
// Distinct texts are few (layers, statuses, extensions of at most 10 bytes).
struct InternPool {
    std::shared_mutex mutex;
    std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

InternPool& pool() {
    static auto* p = new InternPool;  // outlives every static entry
    return *p;
}

}  // namespace

const std::string* InternedText::intern(std::string_view text) {
    if (text.empty()) return nullptr;
    InternPool& p = pool();
    {
        std::shared_lock lock(p.mutex);
        if (auto at = p.texts.find(text); at != p.texts.end()) return &*at;
    }
    std::unique_lock lock(p.mutex);
    return &*p.texts.emplace(text).first;
}

}  // namespace quarno::fs
