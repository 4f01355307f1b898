#include "engine/scan/metadata_layer.hpp"

#include <mutex>

#include "engine/recovery/name_suggest.hpp"
#include "fs/volumes.hpp"

namespace quarno::engine {

void list_metadata_layer(EngineState& state, ScanState& job, const source::DeviceSource& source,
                         const AcceptanceFilter& filter, const std::atomic<bool>& cancel,
                         const std::atomic<bool>& pause) {
    // The walk of the volumes can take long on a big disk; it runs before the
    // lock so that the progress display is never held up by it.
    const fs::WalkControl control{&cancel, &pause, &state.budget};
    std::vector<fs::RecoveredEntry> finds = fs::discover_volumes(source, control);
    std::unique_lock lock(job.mutex);
    std::size_t accepted = 0;
    for (fs::RecoveredEntry& find : finds) {
        if (!filter.accepts(find)) continue;
        find.id = state.next_id++;
        if (accepted++ < kNameSuggestionLimit) suggest_name_from_content(source, find);
        state.note_listed(find.offset, find.status != "deleted");
        job.entries.push_back(std::move(find));
    }
    job.fs_count = job.entries.size();
    state.metadata_entries = job.entries.size();
}

}  // namespace quarno::engine
