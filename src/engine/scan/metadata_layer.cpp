#include "engine/scan/metadata_layer.hpp"

#include <mutex>

#include "engine/recovery/name_suggest.hpp"
#include "fs/volumes.hpp"

namespace quarno::engine {

namespace {

// Takes the walk's slices: numbers and names them outside the lock, then
// appends each in one update.
class MetadataSink {
public:
    MetadataSink(EngineState& state, ScanState& job, const source::DeviceSource& source,
                 const AcceptanceFilter& filter)
        : state_(state), job_(job), source_(source), filter_(filter) {}

    void operator()(std::vector<fs::RecoveredEntry>&& finds) {
        std::vector<fs::RecoveredEntry> kept;
        kept.reserve(finds.size());
        for (fs::RecoveredEntry& find : finds) {
            if (!filter_.accepts(find)) continue;
            find.id = state_.next_id++;
            // Reads the file's first bytes: done before the lock is taken.
            if (suggested_++ < kNameSuggestionLimit) suggest_name_from_content(source_, find);
            state_.note_listed(find.offset, find.status != "deleted");
            kept.push_back(std::move(find));
        }
        finds = {};
        if (kept.empty()) return;
        auto staged = stage_entries(job_, std::move(kept));
        std::unique_lock lock(job_.mutex);
        append_entries(job_, std::move(staged));
        state_.metadata_entries = job_.entries.size();
    }

private:
    EngineState& state_;
    ScanState& job_;
    const source::DeviceSource& source_;
    const AcceptanceFilter& filter_;
    std::size_t suggested_ = 0;
};

}  // namespace

void list_metadata_layer(EngineState& state, ScanState& job, const source::DeviceSource& source,
                         const AcceptanceFilter& filter, const std::atomic<bool>& cancel,
                         const std::atomic<bool>& pause) {
    // The walk of the volumes can take long on a big disk; only the appends
    // of its slices take the lock, so the progress display is never held up.
    fs::RecordClaims claims;
    const fs::EntrySink sink = MetadataSink(state, job, source, filter);
    const fs::WalkControl control{&cancel, &pause, &state.budget, &claims, &sink};
    static_cast<void>(fs::discover_volumes(source, control));
}

}  // namespace quarno::engine
