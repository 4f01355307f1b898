#pragma once
// The file list's counts for the current job, kept between requests. The page
// asks for the list about once a second while a scan of perhaps millions of
// finds grows; counting all of them again each time would cost tens of
// milliseconds of reading memory. The cache counts only the finds appended
// since the last request, and starts over when the job changes or an entry
// already counted changed in place (the job's `entries_revision` moved).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/job/scan_state.hpp"
#include "gui/api/file_list.hpp"

namespace quarno::gui {

class FileTallyCache {
public:
    // The tally of `job`'s whole list. The caller holds the job's lock (shared
    // is enough); calls may come from several threads.
    FileTally tally_of(const engine::ScanStatePtr& job);

private:
    std::mutex mutex_;
    std::weak_ptr<const engine::ScanState> job_;
    std::uint64_t revision_ = 0;
    std::size_t counted_ = 0;
    FileTally tally_;
};

}  // namespace quarno::gui
