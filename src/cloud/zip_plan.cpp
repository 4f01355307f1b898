/*
 * Plans the batches in two passes: the first groups pointers to the entries by key, the second
 * walks each group and copies its entries into batches. The pointers refer to the caller's vector,
 * which must stay unchanged meanwhile.
 */
#include "cloud/zip_plan.hpp"

#include <fmt/format.h>
#include <limits>
#include <map>

#include "cloud/names.hpp"
#include "core/text.hpp"

namespace quarno::cloud {

std::string zip_group_key(const fs::RecoveredEntry& entry) {
    if (trim(entry.ext).empty()) return "OUTROS";
    return ascii_upper(entry.ext);
}

std::vector<ZipBatch> plan_zip_batches(const std::vector<fs::RecoveredEntry>& entries) {
    std::map<std::string, std::vector<const fs::RecoveredEntry*>> groups;
    for (const auto& entry : entries) groups[zip_group_key(entry)].push_back(&entry);

    std::vector<ZipBatch> batches;
    for (const auto& [key, members] : groups) {
        ZipBatch batch{key, 1, {}};
        std::uint64_t bytes = 0;
        for (const auto* entry : members) {
            // The last test catches a sum that wraps past 64 bits. With 30 MiB gathered, a 25 MiB
            // entry is too much, while a 20 MiB one lands exactly on the limit and still fits.
            const bool full = batch.entries.size() >= kZipBatchMaxFiles ||
                              bytes + entry->size > kZipBatchMaxBytes || bytes + entry->size < bytes;
            // An empty batch takes its first entry whatever the size, so no empty batch is ever
            // closed.
            if (!batch.entries.empty() && full) {
                const auto next = batch.number + 1;
                batches.push_back(std::move(batch));
                batch = ZipBatch{key, next, {}};
                bytes = 0;
            }
            batch.entries.push_back(*entry);
            // Stays at the maximum instead of wrapping, so the next entry finds the batch full.
            bytes = bytes + entry->size < bytes ? std::numeric_limits<std::uint64_t>::max() : bytes + entry->size;
        }
        if (!batch.entries.empty()) batches.push_back(std::move(batch));
    }
    return batches;
}

std::string zip_archive_name(std::string_view key, std::uint64_t number) {
    return fmt::format("{}_lote_{:03}.zip", ascii_upper(key), number);
}

}  // namespace quarno::cloud
