// The file list and previews of the current job's finds. Both only read the
// job, under its shared lock.
#include <algorithm>
#include <shared_mutex>

#include "core/text.hpp"
#include "engine/recovery/extract.hpp"
#include "gui/api/endpoint_groups.hpp"
#include "gui/api/file_list.hpp"
#include "gui/api/preview.hpp"

namespace quarno::gui {
namespace {

// Serves both as the route's prefix and as the length cut off to reach the id, so the two cannot
// drift apart.
inline constexpr std::string_view kPreviewPrefix = "/api/preview/";

// One answer for an id that is not a number, for no current job and for an id the job does not
// hold.
ProtocolResponse preview_not_found() { return protocol_response(404, kTypeText, std::string(kPreviewNotFound)); }

ProtocolResponse handle_files(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    const std::string_view q = query_value(query, "q").value_or("");
    const std::string_view folder = query_value(query, "folder").value_or("");
    // Both locks stay held until the answer is built, because rows and tally are read from the
    // same live list and must agree.
    std::shared_lock lock(state.mutex);
    if (!state.scan) return json_ok(files_answer_without_job());
    std::shared_lock job_lock(state.scan->mutex);
    return json_ok(files_answer(state.scan->entries, q, folder, state.file_tallies.tally_of(state.scan)));
}

ProtocolResponse handle_preview(const ProtocolRequest& request, const QueryMap&, GuiState& state) {
    const std::string path = split_uri(request.uri).path;
    // "/api/preview/42" leaves "42". The cut relies on the path being at least as long as the
    // prefix, which the prefix route provides. A bad id is turned away before any lock is taken.
    const std::optional<std::uint64_t> id = parse_u64(std::string_view(path).substr(kPreviewPrefix.size()));
    if (!id) return preview_not_found();

    std::shared_lock lock(state.mutex);
    if (!state.scan) return preview_not_found();
    const engine::ScanState& job = *state.scan;
    std::shared_lock job_lock(job.mutex);
    // Searches by id from the front, so the list need not be sorted by id. The result points into
    // the job's list and is used until the body is built, which is why the job's lock is kept
    // during the disk read.
    const auto entry = std::find_if(job.entries.begin(), job.entries.end(),
                                    [&](const fs::RecoveredEntry& e) { return e.id == *id; });
    if (entry == job.entries.end()) return preview_not_found();
    if (!job.source) return json_error(400, disk_not_connected_text(job.device_path));

    const std::string ext = ascii_lower(entry->ext);
    // Lower-cased first, so "JPG" and "jpg" get the same preview kind.
    const PreviewKind kind = preview_kind(ext);
    const std::vector<std::uint8_t> bytes = engine::read_entry_bytes(*job.source, *entry, kind.cap);
    return protocol_response(200, kind.content_type, preview_body(kind, bytes, ext, entry->name, entry->size));
}

}  // namespace

void register_files_endpoints(RouteTable& routes) {
    routes.add("/api/files", handle_files);
    routes.add_prefix(std::string(kPreviewPrefix), handle_preview);
}

}  // namespace quarno::gui
