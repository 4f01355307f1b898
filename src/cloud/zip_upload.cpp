#include "cloud/zip_upload.hpp"

#include <algorithm>

#include "cloud/drive_upload.hpp"
#include "cloud/names.hpp"
#include "cloud/zip_plan.hpp"
#include "core/text.hpp"

namespace quarno::cloud {
namespace {

constexpr std::uint64_t kReadPiece = 1'048'576;
constexpr std::uint64_t kReserveCap = 67'108'864;

}  // namespace

ZipItem read_zip_item(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    ZipItem item{entry.name, {}};
    item.bytes.reserve(static_cast<std::size_t>(std::min(entry.size, kReserveCap)));
    std::vector<fs::ByteRun> extents = entry.runs;
    if (extents.empty()) extents.push_back({entry.offset, entry.size});
    for (const auto& extent : extents) {
        for (std::uint64_t pos = 0; pos < extent.length && item.bytes.size() < entry.size;) {
            const auto want = std::min({extent.length - pos, kReadPiece, entry.size - item.bytes.size()});
            auto got = source::read_at(source, extent.offset + pos, want);
            if (got.bytes.empty()) break;
            item.bytes.insert(item.bytes.end(), got.bytes.begin(), got.bytes.end());
            pos += got.bytes.size();
        }
    }
    return item;
}

Result<ZipBatchResult> upload_drive_zip_batches(const source::SourcePtr& source,
                                                const std::vector<fs::RecoveredEntry>& entries, const std::string& key,
                                                std::uint64_t number, const std::string& token,
                                                const std::optional<std::string>& root_id, bool by_ext,
                                                DriveUploadCache& cache) {
    if (entries.size() == 1 && entries[0].size > kSingleFileLimit) {
        auto sent = upload_drive_file(source, entries[0], token, root_id, by_ext, cache);
        if (!sent) return std::unexpected(std::move(sent.error()));
        return ZipBatchResult{entries[0].name, 1};
    }
    const auto upper = ascii_upper(key);
    auto target = resolve_drive_target(token, root_id, by_ext ? std::optional(upper) : std::nullopt, cache);
    if (!target) return std::unexpected(std::move(target.error()));
    list_drive_folder_files(token, *target, cache);

    std::vector<ZipItem> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) items.push_back(read_zip_item(*source, entry));
    const auto name = zip_archive_name(upper, number);
    auto archive = build_zip(items);
    if (!archive) return std::unexpected(std::move(archive.error()));
    items.clear();
    const std::uint64_t length = archive->size();

    // A batch of another run may hold the same name: this one gets a free
    // name beside it instead of replacing it.
    const auto pick = claim_drive_name(cache, *target, name, length);
    if (pick.already_there) return ZipBatchResult{pick.name, entries.size()};
    auto sent = send_drive_content(token, *target, pick.name, std::nullopt, length, length,
                                   [&](platform::StreamingProcess& pipe) { return pipe.write(archive->data(), archive->size()); });
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (!sent->ok) return fail("Upload lote ZIP Google Drive falhou (" + pick.name + "): " + sent->last_text);
    remember_upload(cache, *target, pick.name, sent->last.id.value_or(""), length);
    return ZipBatchResult{pick.name, entries.size()};
}

}  // namespace quarno::cloud
