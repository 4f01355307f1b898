#include "gui/api/file_list.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/text.hpp"
#include "fs/entry/entry_json.hpp"
#include "fs/entry/entry_lists.hpp"

namespace quarno::gui {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `hay`, with its ASCII letters lower-cased, holds `needle` (already
// lower-cased). Compared in place: a search over a million names must not
// allocate a lower-cased copy of each.
bool contains_lowered(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                                [](char h, char n) { return lower_ascii(h) == n; });
    return it != hay.end();
}

bool is_overwritten(const fs::RecoveredEntry& e) { return e.status == "overwritten"; }

}  // namespace

EntryRefs entries_without_carving(std::span<const fs::RecoveredEntry> entries) {
    EntryRefs out;
    out.reserve(entries.size());
    for (const fs::RecoveredEntry& e : entries)
        if (e.source_layer != fs::kCarvingLayer) out.push_back(&e);
    return out;
}

bool entry_matches(const fs::RecoveredEntry& entry, std::string_view query_lower, std::string_view folder) {
    if (!query_lower.empty() && !contains_lowered(entry.name, query_lower) &&
        !contains_lowered(entry.folder, query_lower))
        return false;
    return folder.empty() || entry.folder == folder;
}

EntryRefs filter_entries(const EntryRefs& entries, std::string_view query_lower, std::string_view folder) {
    EntryRefs out;
    for (const fs::RecoveredEntry* e : entries)
        if (entry_matches(*e, query_lower, folder)) out.push_back(e);
    return out;
}

std::uint64_t count_overwritten(const EntryRefs& entries) {
    return static_cast<std::uint64_t>(
        std::count_if(entries.begin(), entries.end(), [](const fs::RecoveredEntry* e) { return is_overwritten(*e); }));
}

EntryRefs listed_rows(const EntryRefs& base, std::string_view query_lower, std::string_view folder,
                      std::size_t limit) {
    EntryRefs rows;
    // First pass: the others in order; second pass, only when room is left:
    // the overwritten ones in order.
    for (const bool overwritten : {false, true}) {
        for (const fs::RecoveredEntry* e : base) {
            if (rows.size() >= limit) return rows;
            if (is_overwritten(*e) == overwritten && entry_matches(*e, query_lower, folder)) rows.push_back(e);
        }
    }
    return rows;
}

std::string_view file_category(std::string_view ext) {
    if (ext == "jpg" || ext == "png" || ext == "jpeg") return "imgs";
    if (ext == "pdf" || ext == "txt" || ext == "xml" || ext == "docx" || ext == "xlsx") return "docs";
    return "others";
}

Json entry_row_json(const fs::RecoveredEntry& entry) { return Json(fs::entry_to_json(entry)); }

Json files_answer(std::span<const fs::RecoveredEntry> entries, std::string_view query, std::string_view folder) {
    const EntryRefs base = entries_without_carving(entries);
    std::uint64_t imgs = 0;
    std::uint64_t docs = 0;
    std::uint64_t others = 0;
    std::uint64_t overwritten = 0;
    // Counted by view into the job's own texts, then sorted once into the
    // answer's object: a million entries meet only a handful of folders.
    std::unordered_map<std::string_view, std::uint64_t> folder_counts;
    for (const fs::RecoveredEntry* e : base) {
        ++folder_counts[e->folder];
        const std::string_view cat = file_category(e->ext);
        (cat == "imgs" ? imgs : cat == "docs" ? docs : others) += 1;
        if (is_overwritten(*e)) ++overwritten;
    }
    Json folders = Json::object();
    for (const auto& [name, count] : folder_counts) folders[std::string(name)] = count;

    Json files = Json::array();
    for (const fs::RecoveredEntry* e : listed_rows(base, ascii_lower(query), folder)) files.push_back(entry_row_json(*e));

    const std::uint64_t total = base.size();
    Json answer = Json::object();
    answer["total"] = total;
    answer["overwritten"] = overwritten;
    answer["recoverable"] = total > overwritten ? total - overwritten : 0;
    answer["imgs"] = imgs;
    answer["docs"] = docs;
    answer["others"] = others;
    answer["folders"] = std::move(folders);
    answer["files"] = std::move(files);
    return answer;
}

Json files_answer_without_job() {
    return Json{{"docs", 0}, {"files", Json::array()}, {"folders", Json::object()},
                {"imgs", 0}, {"others", 0},            {"total", 0}};
}

}  // namespace quarno::gui
