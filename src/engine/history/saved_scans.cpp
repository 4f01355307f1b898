#include "engine/history/saved_scans.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <fmt/format.h>

#include "core/paths.hpp"
#include "engine/history/config_dir.hpp"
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

// The whole file, through the read-only file layer (which refuses folders).
Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto handle = platform::open_read_only(path_to_utf8(path));
    if (!handle) return std::unexpected(handle.error());
    auto info = platform::file_info(*handle);
    if (!info) return std::unexpected(info.error());
    std::string text;
    text.resize(static_cast<std::size_t>(std::max<std::uint64_t>(info->size, 4096)));
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) text.resize(text.size() * 2);
        auto n = platform::read_some_at(*handle, text.data() + done, text.size() - done, done);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        done += *n;
    }
    text.resize(done);
    return text;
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
    std::filesystem::path temp = target;
    temp += ".part";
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
    // Engine-made ids ("scan_<digits>") pass unchanged; the slug only keeps a
    // strange id from naming a file outside the history folder.
    return write_file_replacing(saved_scan_file(sanitize_name_slug(job.id)), [&](const auto& write) {
        return write_saved_scan(meta, job.entries, write);
    });
}

std::vector<SavedScanMeta> history_list() {
    std::vector<SavedScanMeta> metas;
    std::error_code ec;
    std::filesystem::directory_iterator it(history_dir(), ec);
    if (ec) return metas;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path& path = it->path();
        if (!has_json_extension(path_to_utf8(path.filename()))) continue;
        // Only regular files: opening a pipe or device standing in the
        // folder could block the list for ever.
        std::error_code type_ec;
        if (!std::filesystem::is_regular_file(path, type_ec)) continue;
        auto text = read_whole_file(path);
        if (!text) continue;
        auto scan = deserialize_saved_scan(*text);
        if (!scan) continue;
        metas.push_back(std::move(scan->meta));
    }
    saved_scans_sort_by_date(metas);
    return metas;
}

Result<ScanFields> history_load(std::string_view id) {
    auto text = read_whole_file(saved_scan_file(sanitize_name_slug(id)));
    if (!text) return std::unexpected(text.error());
    auto scan = deserialize_saved_scan(*text);
    if (!scan) return std::unexpected(scan.error());

    ScanFields job;
    SavedScanMeta& meta = scan->meta;
    job.id = std::move(meta.id);
    job.device_path = meta.device_path;
    job.exts_label = std::move(meta.exts_label);
    job.total_bytes = meta.total_bytes;
    job.scanned_bytes = meta.scanned_bytes;
    job.fs_count = meta.fs_count;
    job.carved_count = meta.carved_count;
    job.elapsed_secs = meta.elapsed_secs;
    job.entries = std::move(scan->entries);
    job.status = kStatusDone;
    job.message = kPhaseLoaded;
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
