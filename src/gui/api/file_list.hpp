#pragma once
// The file list the page's table shows: the job's finds without "Carving"
// ones, narrowed by a search text and a folder, "overwritten" finds last, at
// most 500 rows, with the counts behind the category chart, the folder list
// and the recover button (always over the whole list, never the rows).
//
// Everything here works on the caller's list, read under the job's shared
// lock; only the 500 rows are copied.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/entry/entry_list.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "gui/api/protocol.hpp"

namespace quarno::gui {

inline constexpr std::size_t kMaxListedFiles = 500;

// Whether the entry passes the search (its name, else its folder, with ASCII
// letters lower-cased, holds `query_lower` as a byte substring; an empty
// search passes) and the folder test (its folder is exactly `folder`; an
// empty folder passes).
bool entry_matches(const fs::RecoveredEntry& entry, std::string_view query_lower, std::string_view folder);

// The category of an extension: "imgs", "docs" or "others".
std::string_view file_category(std::string_view ext);

// An entry as the list writes it: its record's keys and values, keys sorted.
Json entry_row_json(const fs::RecoveredEntry& entry);

// The counts over a list that the answer carries beside its rows: the
// finds that are not "Carving" ones, by status, category and folder.
struct FileTally {
    std::uint64_t total = 0;
    std::uint64_t overwritten = 0;
    std::uint64_t imgs = 0;
    std::uint64_t docs = 0;
    std::uint64_t others = 0;
    std::map<std::string, std::uint64_t, std::less<>> folders;

    void add(fs::EntryView entries);
    bool operator==(const FileTally&) const = default;
};

// The whole answer for a job's entries: total, overwritten, recoverable,
// imgs, docs, others, folders (from `tally`, which must be that of
// `entries`) and files. `query` is lower-cased here. The rows are those of
// filtering the list, sorting it stably with "overwritten" entries last and
// keeping the first 500, found in one pass that stops once 500 rows that are
// not overwritten are in hand: a million entries are never copied or sorted
// to show 500, and without a search only the first few hundred are read.
Json files_answer(fs::EntryView entries, std::string_view query, std::string_view folder,
                  const FileTally& tally);

// The same, counting the whole list first.
Json files_answer(fs::EntryView entries, std::string_view query, std::string_view folder);

// The answer without a job.
Json files_answer_without_job();

}  // namespace quarno::gui
