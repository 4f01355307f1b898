#include "carve/zip_records.hpp"

#include <algorithm>

namespace quarno::carve {
namespace {

constexpr std::uint64_t kRecordSize = 22;
constexpr std::uint64_t kSignatureSize = 4;
// Records kept at most; a medium that holds more of them in a few spans
// (noise made of signatures) keeps only the latest.
constexpr std::size_t kMostKept = 1 << 14;

bool overlap(std::uint64_t a_from, std::uint64_t a_to, std::uint64_t b_from, std::uint64_t b_to) {
    return a_from < b_to && b_from < a_to;
}

// Two spans searched whole make one when they share at least a signature's
// bytes: any signature across the border of one then lies wholly in the other.
bool join(std::uint64_t a_from, std::uint64_t a_to, std::uint64_t b_from, std::uint64_t b_to) {
    return std::max(a_from, b_from) + kSignatureSize <= std::min(a_to, b_to);
}

}  // namespace

bool record_stops_search(const ZipRecordSeen& r, std::uint64_t base, std::uint64_t limit) {
    const std::uint64_t e = r.at - base;
    if (e + kRecordSize > limit) return true;
    if (r.cd_size == 0xFFFFFFFFu || r.cd_offset == 0xFFFFFFFFu) return true;
    return r.cd_offset != 0 && std::uint64_t{r.cd_offset} + r.cd_size == e;
}

ZipRecordsKnown ZipRecordCache::claim(std::uint64_t from, std::uint64_t to) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] {
        return std::none_of(busy_.begin(), busy_.end(), [&](const auto& b) { return overlap(from, to, b.first, b.second); });
    });
    busy_.emplace_back(from, to);
    ZipRecordsKnown known;
    if (!join(from, to, from_, to_)) return known;
    known.from = std::max(from, from_);
    known.to = std::min(to, to_);
    for (const ZipRecordSeen& r : records_)
        if (r.at >= known.from && r.at + kSignatureSize <= known.to) known.records.push_back(r);
    return known;
}

std::uint64_t ZipRecordCache::known_bytes(std::uint64_t from, std::uint64_t to) {
    std::lock_guard lock(mutex_);
    if (!join(from, to, from_, to_)) return 0;
    return std::min(to, to_) - std::max(from, from_);
}

void ZipRecordCache::release(std::uint64_t from, std::uint64_t to, const std::vector<ZipRecordSeen>* searched) {
    {
        std::lock_guard lock(mutex_);
        busy_.erase(std::find(busy_.begin(), busy_.end(), std::pair{from, to}));
        if (searched != nullptr) remember(from, to, *searched);
    }
    released_.notify_all();
}

void ZipRecordCache::remember(std::uint64_t from, std::uint64_t to, const std::vector<ZipRecordSeen>& searched) {
    if (join(from, to, from_, to_)) {
        // The span's records outside the new one, and the new one's.
        std::vector<ZipRecordSeen> merged;
        merged.reserve(records_.size() + searched.size());
        for (const ZipRecordSeen& r : records_)
            if (r.at < from || r.at + kSignatureSize > to) merged.push_back(r);
        merged.insert(merged.end(), searched.begin(), searched.end());
        std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        records_ = std::move(merged);
        from_ = std::min(from, from_);
        to_ = std::max(to, to_);
    } else if (to > to_) {
        // Searches follow the carving forward: a later span replaces the old one.
        records_ = searched;
        from_ = from;
        to_ = to;
    } else {
        return;
    }
    if (records_.size() > kMostKept) {
        // The span then starts at the first record kept: every signature
        // from there on is still listed.
        records_.erase(records_.begin(), records_.end() - static_cast<std::ptrdiff_t>(kMostKept));
        from_ = records_.front().at;
    }
}

}  // namespace quarno::carve
