/*
 * Turns one planned batch into one upload. The entries that can be read whole are loaded into
 * memory, the target folder is resolved and listed, the archive is built and hashed, and a name is
 * claimed before the bytes are sent. Entries left out are not an error and travel in the result,
 * while a failure in any later step ends the batch with an error.
 */
#include "cloud/zip_upload.hpp"

#include "cloud/content_digest.hpp"
#include "cloud/drive_upload.hpp"
#include "cloud/names.hpp"
#include "cloud/zip_plan.hpp"
#include "core/text.hpp"
#include "engine/recovery/extract.hpp"

namespace quarno::cloud {

ZipItem read_zip_item(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    return ZipItem{entry.name, engine::read_entry_bytes(source, entry, entry.size)};
}

Result<ZipBatchResult> upload_drive_zip_batches(const source::SourcePtr& source,
                                                const std::vector<fs::RecoveredEntry>& entries, const std::string& key,
                                                std::uint64_t number, DriveToken token,
                                                const std::optional<std::string>& root_id, bool by_ext,
                                                DriveUploadCache& cache) {
    // The test is strict, like the planner's: one file of exactly 52,428,800 bytes still goes into
    // an archive.
    if (entries.size() == 1 && entries[0].size > kSingleFileLimit) {
        auto sent = upload_drive_file(source, entries[0], token, root_id, by_ext, cache);
        if (!sent) return std::unexpected(std::move(sent.error()));
        return ZipBatchResult{entries[0].name, 1, {}};
    }
    const auto upper = ascii_upper(key);
    const auto name = zip_archive_name(upper, number);
    ZipBatchResult result{name, 0, {}};
    std::vector<ZipItem> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) {
        const auto length = engine::entry_length(*source, entry);
        if (length.complete()) items.push_back(read_zip_item(*source, entry));
        else result.left_out.push_back({entry.id, entry.name, engine::incomplete_entry_text(length)});
    }
    // Nothing could be read whole: the call succeeds with files at 0, before a folder is resolved
    // for it.
    if (items.empty()) return result;

    auto target = resolve_drive_target(token, root_id, by_ext ? std::optional(upper) : std::nullopt, cache);
    if (!target) return std::unexpected(std::move(target.error()));
    if (auto listed = list_drive_folder_files(token, *target, cache); !listed) return std::unexpected(listed.error());
    auto archive = build_zip(items);
    if (!archive) return std::unexpected(std::move(archive.error()));
    // The archive has its own copy of the data, so the items' bytes are released before the upload
    // instead of being held twice.
    items.clear();
    const std::uint64_t length = archive->size();
    const std::string md5 = digest_hex(*archive, DigestKind::md5);
    const auto content_md5 = [&]() -> Result<std::string> { return md5; };

    // A batch of another run may hold the same name: this one gets a free
    // name beside it instead of replacing it.
    const auto pick = claim_drive_name(cache, *target, name, length, content_md5);
    if (!pick) return std::unexpected(pick.error());
    result.name = pick->name;
    // Set before the early return below, so a batch that is already on Drive still reports the
    // files it carries: 3 entries with 1 left out give 2.
    result.files = entries.size() - result.left_out.size();
    if (pick->already_there) return result;
    // The callbacks refer to archive and md5 in this function, so the content must not be used
    // after it returns.
    const DriveContent content{
        length, [&](platform::StreamingProcess& pipe) { return pipe.write(archive->data(), archive->size()); },
        content_md5};
    auto sent = send_drive_content(token, *target, pick->name, std::nullopt, content);
    if (!sent) return std::unexpected(std::move(sent.error()));
    // A send can also come back with a result that is not ok; its last text then becomes part of
    // the error.
    if (!sent->ok) return fail("Upload lote ZIP Google Drive falhou (" + pick->name + "): " + sent->last_text);
    remember_upload(cache, *target, pick->name, sent->id.value_or(""), length, md5);
    return result;
}

}  // namespace quarno::cloud
