#pragma once
// Saved scans: every desktop scan that found something is kept as one JSON
// file, <config_dir>/history/<id>.json, so that the user can list them newest
// first, load one back as the current job (reopening its disk or image when
// it is present) or delete it.
//
// Files are read as they stream by (saved_scan_stream.hpp): neither a list
// nor a load ever holds a file whole or as a JSON tree, and the list reads a
// file again only when its size or modification time has changed.
//
// Threads: history_save runs on a scan's engine thread while the engine holds
// the job's exclusive lock; list and load run on the local API's background
// worker, delete in its request handler; any of them may run at once. Nothing
// locks the files themselves: a file is written beside its name and renamed
// over it, so a list or load sees the old file or the new one whole.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "engine/history/saved_scan_json.hpp"
#include "engine/history/saves_under_way.hpp"
#include "engine/job/scan_state.hpp"

namespace quarno::engine {

// Shown as the loaded job's `error` when its disk or image cannot be opened
// again; the braces stand for the saved device path.
inline constexpr std::string_view kReconnectHint =
    "Histórico carregado! Conecte {} para habilitar preview e recuperação.";

// <config_dir>/history.
std::filesystem::path history_dir();

// Saves the job (read under the caller's lock) as <history>/<id>.json,
// creating the folders. A job without entries is not saved and touches
// nothing. Gives the system's error when the folder or the file cannot be
// written; a failed save leaves no partial file behind (an earlier file of
// the same id stays as it was). While it writes, history_save_progress
// counts it.
Status history_save(const ScanFields& job);

// How far the saves under way in this process have come, all together; cheap
// enough to ask many times a second.
SaveProgress history_save_progress();

// The summaries of every readable saved scan, newest first; files that are
// not "*.json", cannot be read or do not parse are skipped. A save's
// temporary file ("*.json.part") that no save of this process is writing was
// left by a program that ended mid-save, and is removed. Never fails: a
// missing history folder gives an empty list. What it learnt of each file is
// kept by the file's path, size and modification time (a file rewritten in
// place within the file system's time granularity at the same size would be
// missed; the history itself never does that).
std::vector<SavedScanMeta> history_list();

// The saved scan `id` rebuilt as a finished job (status "done", message
// "Carregado do Histórico", followed by the note of a list that missed files
// for want of memory, started now), with its disk or image opened again
// when possible and otherwise no source and the reconnect hint in `error`.
// Fails with the file's read or parse error. The id is reduced with
// sanitize_name_slug first, so it can only name a file inside the history
// folder.
Result<ScanFields> history_load(std::string_view id);

// Removes the saved scan `id` (reduced with sanitize_name_slug). A file that
// does not exist counts as removed; a failing removal gives its error.
Status history_delete(std::string_view id);

// The text with every character dropped that is not a letter or digit of any
// script, '-' or '_': scan ids keep their form, while dots, slashes,
// backslashes and colons disappear.
std::string sanitize_name_slug(std::string_view text);

// The path the engine and the history open for a device path: a path that
// begins with "/dev/disk" (and is longer than 8 bytes) opens its raw
// "/dev/rdisk" form; every other path opens as given.
std::string device_open_path(std::string_view device_path);

// Stable sort of summaries by created_at, newest first; equal dates keep
// their order. Runs of up to 20 summaries are insertion-sorted; longer ones
// are split at the pivot, sorted and merged.
void saved_scans_sort_by_date(std::vector<SavedScanMeta>& metas);
std::size_t saved_scans_pivot_by_date(std::span<const SavedScanMeta> metas);
void saved_scans_insertion_sort_by_date(std::span<SavedScanMeta> metas);
void saved_scans_merge_runs_by_date(std::span<SavedScanMeta> metas, std::size_t mid,
                                    std::vector<SavedScanMeta>& scratch);

}  // namespace quarno::engine
