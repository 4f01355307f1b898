/*
 * Builds the file table's answer from a job's entries. FileTally::add counts the entries,
 * files_answer picks the rows in a single pass through entry_matches, and both leave out carving
 * finds, so counts and rows speak of the same entries. The rows are held as pointers into the
 * caller's list until they are written as JSON, so the list must not change during the call.
 */
#include "gui/api/file_list.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "fs/entry/entry_json.hpp"
#include "fs/entry/entry_lists.hpp"

namespace quarno::gui {
namespace {

// ASCII letters lower-cased, every other byte as it is.
constexpr std::array<char, 256> kLower = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    return t;
}();

// Whether `hay`, with its ASCII letters lower-cased, holds `needle` (already
// lower-cased). Compared in place: a search over a million names must not
// allocate a lower-cased copy of each.
bool contains_lowered(std::string_view hay, std::string_view needle) {
    // Without this test the subtraction below would wrap round for a needle longer than the text.
    // For 5 bytes and a needle of 3, the last start is 2, so positions 0 to 2 are tried.
    if (needle.size() > hay.size()) return false;
    const std::size_t last = hay.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        // Reads the needle's first byte, so the needle must not be empty; entry_matches makes sure
        // of that by testing the search text first.
        if (kLower[static_cast<unsigned char>(hay[i])] != needle[0]) continue;
        std::size_t k = 1;
        while (k < needle.size() && kLower[static_cast<unsigned char>(hay[i + k])] == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool is_overwritten(const fs::RecoveredEntry& e) { return e.status == "overwritten"; }

}  // namespace

bool entry_matches(const fs::RecoveredEntry& entry, std::string_view query_lower, std::string_view folder) {
    if (!query_lower.empty() && !contains_lowered(entry.name, query_lower) &&
        !contains_lowered(entry.folder, query_lower))
        return false;
    // The folder is compared whole and with case: "Docs" does not let "Docs/2020" or "docs"
    // through.
    return folder.empty() || entry.folder == folder;
}

// The length picks the few candidates worth comparing. The comparison is by exact bytes, so "jpg"
// gives "imgs" while "JPG" and "gif" both give "others".
std::string_view file_category(std::string_view ext) {
    switch (ext.size()) {
        case 3:
            if (ext == "jpg" || ext == "png") return "imgs";
            if (ext == "pdf" || ext == "txt" || ext == "xml") return "docs";
            break;
        case 4:
            if (ext == "jpeg") return "imgs";
            if (ext == "docx" || ext == "xlsx") return "docs";
            break;
        default: break;
    }
    return "others";
}

Json entry_row_json(const fs::RecoveredEntry& entry) { return Json(fs::entry_to_json(entry)); }

// Adds to the counts already present, so a list may be counted in consecutive slices, as the tally
// cache does, provided that no entry is passed twice.
void FileTally::add(fs::EntryView entries) {
    // Readers list a folder's entries together, so the last folder's count is
    // kept at hand and the map is only searched when the folder changes.
    std::uint64_t* folder_count = nullptr;
    std::string_view folder_name;
    for (const fs::RecoveredEntry& e : entries) {
        if (e.source_layer == fs::kCarvingLayer) continue;
        ++total;
        const std::string_view folder = e.folder;
        if (folder_count == nullptr || folder != folder_name) {
            auto at = folders.find(folder);
            if (at == folders.end()) at = folders.emplace(std::string(folder), 0).first;
            // Map nodes do not move when others are inserted, so this pointer and the view of the
            // key stay valid through the loop. Folders A, A, B, A cost three searches, not four.
            folder_count = &at->second;
            folder_name = at->first;
        }
        ++*folder_count;
        const std::string_view cat = file_category(e.ext);
        (cat == "imgs" ? imgs : cat == "docs" ? docs : others) += 1;
        overwritten += is_overwritten(e) ? 1 : 0;
    }
}

Json files_answer(fs::EntryView entries, std::string_view query, std::string_view folder,
                  const FileTally& tally) {
    const std::string query_lower = ascii_lower(query);
    std::vector<const fs::RecoveredEntry*> first_rows;        // in order, not overwritten
    std::vector<const fs::RecoveredEntry*> overwritten_rows;  // in order, shown after them
    for (const fs::RecoveredEntry& e : entries) {
        // Overwritten rows come last, so once 500 others are found nothing further on can change
        // the result. Until then overwritten ones are collected as well, up to the same limit,
        // since they may be needed to fill the table.
        if (first_rows.size() >= kMaxListedFiles) break;  // the rows are settled
        if (e.source_layer == fs::kCarvingLayer) continue;
        auto& rows = is_overwritten(e) ? overwritten_rows : first_rows;
        if (rows.size() < kMaxListedFiles && entry_matches(e, query_lower, folder)) rows.push_back(&e);
    }
    Json files = Json::array();
    // Writes the ordinary rows first and fills what is left with overwritten ones: 300 and 400
    // collected give 300 and 200 listed.
    for (const auto* rows : {&first_rows, &overwritten_rows})
        for (const fs::RecoveredEntry* e : *rows)
            if (files.size() < kMaxListedFiles) files.push_back(entry_row_json(*e));

    Json folders = Json::object();
    for (const auto& [name, count] : tally.folders) folders[name] = count;
    Json answer = Json::object();
    answer["total"] = tally.total;
    answer["overwritten"] = tally.overwritten;
    // The counts are unsigned, so the subtraction is guarded against wrapping: 10 in total with 3
    // overwritten gives 7.
    answer["recoverable"] = tally.total > tally.overwritten ? tally.total - tally.overwritten : 0;
    answer["imgs"] = tally.imgs;
    answer["docs"] = tally.docs;
    answer["others"] = tally.others;
    answer["folders"] = std::move(folders);
    answer["files"] = std::move(files);
    return answer;
}

Json files_answer(fs::EntryView entries, std::string_view query, std::string_view folder) {
    FileTally tally;
    tally.add(entries);
    return files_answer(entries, query, folder, tally);
}

Json files_answer_without_job() {
    return Json{{"docs", 0}, {"files", Json::array()}, {"folders", Json::object()},
                {"imgs", 0}, {"others", 0},            {"total", 0}};
}

}  // namespace quarno::gui
