#include "gui/api/file_tally_cache.hpp"

#include "fs/entry/entry_list.hpp"

namespace quarno::gui {

FileTally FileTallyCache::tally_of(const engine::ScanStatePtr& job) {
    const fs::EntryView entries = job->entries;
    std::lock_guard lock(mutex_);
    // Jobs are compared by their shared handle's owner: the weak handle keeps
    // the old one's owner alive, so a new job never passes for it.
    const bool same_job = !job_.owner_before(job) && !job.owner_before(job_);
    if (!same_job || revision_ != job->entries_revision || counted_ > entries.size()) {
        job_ = job;
        revision_ = job->entries_revision;
        counted_ = 0;
        tally_ = FileTally{};
    }
    tally_.add(entries.subview(counted_));
    counted_ = entries.size();
    return tally_;
}

}  // namespace quarno::gui
