#include "engine/history/saved_scans.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <fmt/format.h>

#include "core/paths.hpp"
#include "engine/history/config_dir.hpp"
#include "engine/history/saved_scan_stream.hpp"
#include "engine/history/saves_under_way.hpp"
#include "core/unicode_alnum.hpp"
#include "platform/file.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {
namespace {

constexpr std::size_t kInsertionSortMax = 20;

Error fs_error(const std::error_code& ec) {
    return Error(fmt::format("{} (os error {})", ec.message(), ec.value()));
}

bool newer(const SavedScanMeta& a, const SavedScanMeta& b) { return a.created_at > b.created_at; }

std::filesystem::path saved_scan_file(std::string_view name) {
    return history_dir() / path_from_utf8(std::string(name) + ".json");
}

// A save is written under its file's name with ".part" added, then renamed.
std::filesystem::path part_file(const std::filesystem::path& target) {
    std::filesystem::path part = target;
    part += ".part";
    return part;
}

// A save's temporary file ("<id>.json.part"): in the folder only while a
// save writes it, or because the program ended during one.
bool is_part_file(const std::string& file_name) {
    constexpr std::string_view kEnding = ".json.part";
    return file_name.size() > kEnding.size() && file_name.ends_with(kEnding);
}

// The extension as the history counts it: the text after the last '.' of
// the file name, unless that '.' is the name's first character.
bool has_json_extension(const std::string& file_name) {
    const std::size_t dot = file_name.rfind('.');
    return dot != std::string::npos && dot != 0 && file_name.compare(dot + 1, std::string::npos, "json") == 0;
}

// Writes beside the target and renames over it, so that a full disk or a
// crash never leaves half a file under the scan's name. The text is written
// as it is made, through a buffer of its own: a big scan is never held twice.
Status write_file_replacing(const std::filesystem::path& target,
                            const std::function<Status(const std::function<Status(std::string_view)>&)>& produce) {
    constexpr std::size_t kSaveBuffer = 1 << 20;
    const std::filesystem::path temp = part_file(target);
    const std::string temp_utf8 = path_to_utf8(temp);
    auto written = [&]() -> Status {
        auto out = platform::OutputFile::create(temp_utf8, kSaveBuffer);
        if (!out) return std::unexpected(out.error());
        if (auto st = produce([&](std::string_view piece) { return out->write(piece); }); !st) return st;
        return out->flush();
    }();
    std::error_code ec;
    if (written) {
        std::filesystem::rename(temp, target, ec);
        if (!ec) return {};
        written = std::unexpected(fs_error(ec));
    }
    std::filesystem::remove(temp, ec);
    return written;
}

}  // namespace

std::filesystem::path history_dir() { return config_dir() / "history"; }

std::string sanitize_name_slug(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : utf8_to_scalars(text))
        if (is_unicode_alphanumeric(c) || c == U'-' || c == U'_') kept.push_back(c);
    return scalars_to_utf8(kept);
}

std::string device_open_path(std::string_view device_path) {
    constexpr std::string_view kDisk = "/dev/disk";
    if (device_path.size() > 8 && device_path.starts_with(kDisk))
        return "/dev/rdisk" + std::string(device_path.substr(kDisk.size()));
    return std::string(device_path);
}

std::size_t saved_scans_pivot_by_date(std::span<const SavedScanMeta> metas) { return metas.size() / 2; }

void saved_scans_insertion_sort_by_date(std::span<SavedScanMeta> metas) {
    for (std::size_t i = 1; i < metas.size(); ++i) {
        // Moves only past strictly older summaries, which keeps equal dates
        // in their order.
        std::size_t j = i;
        while (j > 0 && newer(metas[i], metas[j - 1])) --j;
        std::rotate(metas.begin() + static_cast<std::ptrdiff_t>(j), metas.begin() + static_cast<std::ptrdiff_t>(i),
                    metas.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

void saved_scans_merge_runs_by_date(std::span<SavedScanMeta> metas, std::size_t mid,
                                    std::vector<SavedScanMeta>& scratch) {
    scratch.assign(std::make_move_iterator(metas.begin()),
                   std::make_move_iterator(metas.begin() + static_cast<std::ptrdiff_t>(mid)));
    std::size_t left = 0, right = mid, out = 0;
    while (left < scratch.size() && right < metas.size()) {
        // The right run goes first only when strictly newer: stability.
        if (newer(metas[right], scratch[left])) {
            metas[out++] = std::move(metas[right++]);
        } else {
            metas[out++] = std::move(scratch[left++]);
        }
    }
    while (left < scratch.size()) metas[out++] = std::move(scratch[left++]);
}

namespace {

void sort_by_date(std::span<SavedScanMeta> metas, std::vector<SavedScanMeta>& scratch) {
    if (metas.size() <= kInsertionSortMax) {
        saved_scans_insertion_sort_by_date(metas);
        return;
    }
    const std::size_t mid = saved_scans_pivot_by_date(metas);
    sort_by_date(metas.first(mid), scratch);
    sort_by_date(metas.subspan(mid), scratch);
    saved_scans_merge_runs_by_date(metas, mid, scratch);
}

}  // namespace

void saved_scans_sort_by_date(std::vector<SavedScanMeta>& metas) {
    std::vector<SavedScanMeta> scratch;
    sort_by_date(metas, scratch);
}

namespace {

// What the list knew of one file the last time it read it: a file whose size
// and modification time are unchanged is not read again (the history writes
// each file once, through a rename, so an unchanged pair means unchanged
// bytes).
struct ListedFile {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    std::optional<SavedScanMeta> meta;  // nothing for a file that does not read
};

class ListCache {
public:
    std::optional<SavedScanMeta> meta_of(const std::filesystem::path& path) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) return std::nullopt;
        const auto modified = std::filesystem::last_write_time(path, ec);
        if (ec) return std::nullopt;
        const std::string key = path_to_utf8(path);
        {
            std::lock_guard lock(mutex_);
            const auto it = files_.find(key);
            if (it != files_.end() && it->second.size == size && it->second.modified == modified)
                return it->second.meta;
        }
        auto meta = stream_saved_scan(path, nullptr);
        ListedFile listed{size, modified, meta ? std::optional(std::move(*meta)) : std::nullopt};
        std::lock_guard lock(mutex_);
        return files_.insert_or_assign(key, std::move(listed)).first->second.meta;
    }

    // A file the history has just written: listing it needs no reading.
    void remember(const std::filesystem::path& path, const SavedScanMeta& meta) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) return;
        const auto modified = std::filesystem::last_write_time(path, ec);
        if (ec) return;
        std::lock_guard lock(mutex_);
        files_.insert_or_assign(path_to_utf8(path), ListedFile{size, modified, meta});
    }

    // Forgets the files that are no longer in the folder.
    void keep_only(const std::unordered_set<std::string>& present) {
        std::lock_guard lock(mutex_);
        std::erase_if(files_, [&](const auto& item) { return !present.contains(item.first); });
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, ListedFile> files_;
};

ListCache& list_cache() {
    static auto* cache = new ListCache;  // never destroyed: a save may still run at exit
    return *cache;
}

// Takes a loaded scan's entries as they are read. The files of a folder
// follow each other in a saved scan: they share one copy of its text again,
// as they did in the job that was saved.
class JobEntries : public SavedScanSink {
public:
    explicit JobEntries(fs::EntryList& out) : out_(out) {}

    void meta(const SavedScanMeta& meta) override { expected_ = meta.fs_count + meta.carved_count; }
    void entries_begin(std::uint64_t file_bytes) override {
        // The list grows a chunk at a time; only its small chunk index is
        // reserved from the summary's count, bounded by what the file's
        // bytes can hold so that a false count cannot claim memory.
        constexpr std::uint64_t kLeastEntryBytes = 32;
        out_.reserve(static_cast<std::size_t>(std::min(expected_, file_bytes / kLeastEntryBytes)));
    }
    void entry(fs::RecoveredEntry&& e) override {
        if (!out_.empty() && !out_.back().folder.shares_with(e.folder) && out_.back().folder == e.folder)
            e.folder = out_.back().folder;
        out_.push_back(std::move(e));
    }
    void restart() override { out_.clear(); }

private:
    fs::EntryList& out_;
    std::uint64_t expected_ = 0;
};

}  // namespace

Status history_save(const ScanFields& job) {
    if (job.entries.empty()) return {};
    const std::filesystem::path dir = history_dir();
    if (auto st = platform::create_dir_all(path_to_utf8(dir)); !st) return st;

    using namespace std::chrono;
    const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    SavedScanMeta meta;
    meta.id = job.id;
    meta.created_at = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
    meta.device_path = job.device_path;
    meta.exts_label = job.exts_label;
    meta.total_bytes = job.total_bytes;
    meta.scanned_bytes = job.scanned_bytes;
    meta.fs_count = job.fs_count;
    meta.carved_count = job.carved_count;
    meta.elapsed_secs = job.elapsed_secs;
    meta.incomplete = job.incomplete_note;
    // Engine-made ids ("scan_<digits>") pass unchanged; the slug only keeps a
    // strange id from naming a file outside the history folder.
    const std::filesystem::path file = saved_scan_file(sanitize_name_slug(job.id));
    const auto save = saves_under_way().begin(part_file(file), job.entries.size());
    auto written = write_file_replacing(file, [&](const auto& write) {
        return write_saved_scan(meta, job.entries, write, &save->entries_written);
    });
    if (written) list_cache().remember(file, meta);
    return written;
}

SaveProgress history_save_progress() { return saves_under_way().progress(); }

std::vector<SavedScanMeta> history_list() {
    std::vector<SavedScanMeta> metas;
    std::error_code ec;
    std::filesystem::directory_iterator it(history_dir(), ec);
    if (ec) return metas;
    std::unordered_set<std::string> present;
    std::vector<std::filesystem::path> left_over;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path& path = it->path();
        const std::string name = path_to_utf8(path.filename());
        if (is_part_file(name)) {
            std::error_code type_ec;
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, type_ec)))
                left_over.push_back(path);
            continue;
        }
        if (!has_json_extension(name)) continue;
        // Only regular files: opening a pipe or device standing in the
        // folder could block the list for ever.
        std::error_code type_ec;
        if (!std::filesystem::is_regular_file(path, type_ec)) continue;
        present.insert(path_to_utf8(path));
        if (auto meta = list_cache().meta_of(path)) metas.push_back(std::move(*meta));
    }
    if (!ec) list_cache().keep_only(present);
    // Left by a program that ended while saving: such a file never becomes a
    // saved scan, and it is as big as the scan was. Removed once the listing
    // is done, so that the folder does not change under it.
    for (const auto& part : left_over) saves_under_way().remove_left_over(part);
    saved_scans_sort_by_date(metas);
    return metas;
}

Result<ScanFields> history_load(std::string_view id) {
    ScanFields job;
    JobEntries entries(job.entries);
    auto read = stream_saved_scan(saved_scan_file(sanitize_name_slug(id)), &entries);
    if (!read) return std::unexpected(read.error());

    SavedScanMeta& meta = *read;
    job.id = std::move(meta.id);
    job.device_path = meta.device_path;
    job.exts_label = std::move(meta.exts_label);
    job.total_bytes = meta.total_bytes;
    job.scanned_bytes = meta.scanned_bytes;
    job.fs_count = meta.fs_count;
    job.carved_count = meta.carved_count;
    job.elapsed_secs = meta.elapsed_secs;
    job.status = kStatusDone;
    job.message = kPhaseLoaded;
    // A list that missed files when it was made still says so.
    job.incomplete_note = std::move(meta.incomplete);
    if (job.incomplete_note) job.message += " — " + *job.incomplete_note;
    job.eta_secs = 0;
    job.speed_mb_s = 0.0;
    job.started_at = std::chrono::steady_clock::now();
    if (auto source = source::open_source(device_open_path(meta.device_path))) {
        job.source = std::move(*source);
    } else {
        // The disk may simply be unplugged: the list still loads, and the
        // hint tells the user what brings previews and recovery back.
        job.error = fmt::format(fmt::runtime(kReconnectHint), meta.device_path);
    }
    return job;
}

Status history_delete(std::string_view id) {
    const std::filesystem::path path = saved_scan_file(sanitize_name_slug(id));
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return {};
    // Only files are removed; a folder under that name is an error, as it
    // would be for the system's own file removal.
    if (std::filesystem::is_directory(status))
        return std::unexpected(fs_error(std::make_error_code(std::errc::is_a_directory)));
    if (!std::filesystem::remove(path, ec) && ec) return std::unexpected(fs_error(ec));
    return {};
}

}  // namespace quarno::engine
