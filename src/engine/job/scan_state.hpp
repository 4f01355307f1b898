#pragma once
// One desktop scan job: the record through which the whole desktop mode sees
// a scan. The engine writes it while the scan runs; the local API reads it for
// progress, the file list, previews and recovery; upload jobs read and mark its
// entries; saved scans store and rebuild it.
//
// Sharing and locking: a job is shared by reference count (ScanStatePtr) among
// the desktop state's current-job slot, the engine thread and the upload jobs.
// `mutex` guards every field. Writers hold it exclusively for the whole of one
// update, readers hold it shared, so the list, counters and texts are always
// seen together. Lock order: the desktop state's lock first, then (when two
// inner records are held) the Drive upload progress before a job. The engine
// and its reader thread never take the desktop state's lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/entry/entry_list.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// Run states of a job.
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusPaused = "paused";
inline constexpr std::string_view kStatusError = "error";
inline constexpr std::string_view kStatusCancelled = "cancelled";
inline constexpr std::string_view kStatusDone = "done";

// Phase texts shown to the user, in the order a job can meet them.
inline constexpr std::string_view kPhaseStarting = "Iniciando...";
inline constexpr std::string_view kPhaseMetadata = "Camada 1: Metadados (FAT32 / NTFS)";
inline constexpr std::string_view kPhaseRawPass = "Escaneando disco...";
inline constexpr std::string_view kPhasePaused = "Pausado — clique em Retomar para continuar";
inline constexpr std::string_view kPhaseDone = "Concluído";
inline constexpr std::string_view kPhaseCancelled = "Cancelado";
inline constexpr std::string_view kPhaseLoaded = "Carregado do Histórico";

// The job's data, copyable so that a reader can take a consistent snapshot
// (see snapshot()) and a saved scan can be rebuilt field by field.
struct ScanFields {
    std::string id;            // "scan_<ms since 1970>"; names the saved-scan file
    std::string device_path;   // exactly as the caller gave it
    std::string status;        // one of the kStatus* texts
    std::string message;       // one of the kPhase* texts ("phase" in the API)
    std::string exts_label;    // selection sorted and joined with ", ", or "todas"
    // Accepted finds, ids 1, 2, 3, ... Chunked: a growth adds a chunk and
    // moves nothing, so that the writer's exclusive lock stays short however
    // many millions the list holds. Readers take it as an fs::EntryView.
    fs::EntryList entries;
    // Raised by whoever changes a listed entry in place (a status, a place),
    // under the exclusive lock; appending finds leaves it as it is. Readers
    // that keep tallies of the list count only what was appended while it
    // stays the same.
    std::uint64_t entries_revision = 0;
    std::optional<std::string> error;         // why the scan cannot run, or a reconnect hint
    // Set when the list misses files the source holds because memory ran
    // short: what the user is told of it ("N arquivos não listados: memória
    // insuficiente"), after the final phase. Saved with the scan.
    std::optional<std::string> incomplete_note;
    std::chrono::steady_clock::time_point started_at{};  // creation (or load) time
    std::uint64_t total_bytes = 0;    // source size; 0 until opened
    std::uint64_t scanned_bytes = 0;  // covered by the raw pass
    std::uint64_t fs_count = 0;       // == entries.size()
    std::uint64_t carved_count = 0;   // 0 for an engine-run job; saved value for a loaded one
    std::uint64_t elapsed_secs = 0;
    double speed_mb_s = 0.0;                // average MiB/s
    std::optional<std::uint64_t> eta_secs;  // absent until the first block is processed
    // Set with the final state of an engine-run job while its saved scan is
    // still being written (after it, under the shared lock), cleared once it
    // is: whoever must not end the program before the file lands waits on it.
    bool saving = false;
    source::SourcePtr source;               // null until opened (kept for previews and uploads)
};

// The lock cannot move, so a job is built in place: empty, or from a complete
// set of fields (a scan rebuilt from the history: `history_load` gives the
// fields, the caller shares them with share_scan_state).
struct ScanState : ScanFields {
    ScanState() = default;
    explicit ScanState(ScanFields fields) : ScanFields(std::move(fields)) {}

    mutable std::shared_mutex mutex;  // guards every field of ScanFields
};

using ScanStatePtr = std::shared_ptr<ScanState>;

// Puts a complete set of fields behind a fresh lock in a new shared handle.
inline ScanStatePtr share_scan_state(ScanFields fields) {
    return std::make_shared<ScanState>(std::move(fields));
}

// The job id for a wall-clock reading: "scan_" and whole milliseconds since
// 1970-01-01 00:00:00 UTC (0 for a clock that reads earlier).
std::string scan_id_at(std::chrono::system_clock::time_point now);

// A fresh job: the given path and label, a new id from the wall clock, status
// "running", message "Iniciando...", no entries, no error, started now, every
// counter 0, no ETA, no source. Nobody else holds it yet, so the caller may
// fill it without taking the lock before handing it out.
ScanStatePtr new_scan_state(std::string device_path, std::string exts_label);

// A copy of every field, taken under the shared lock. It copies the whole
// list: meant for tests and tools, never for a request handler.
ScanFields snapshot(const ScanState& job);

// Appends `slice` to the job's entries and keeps fs_count equal to their
// number. The caller holds the job's exclusive lock. The list grows a chunk
// of a few thousand entries at a time and never moves what it holds, so an
// append costs the slice's records and at most a chunk's allocation per few
// thousand of them, however long the list already is.
void append_entries(ScanFields& job, std::vector<fs::RecoveredEntry>&& slice);

// The engine's way to append a large slice: stage_entries lays it out in
// chunks of its own without the exclusive lock (it reads the list's length
// under the shared one), and the append under the exclusive lock then moves
// at most the few thousand records that complete the list's last chunk and
// links the rest in. A whole NTFS volume of millions of files thus holds the
// lock for well under a millisecond. Only the job's one appender (its
// engine) stages, holding no lock; the staged slice left after the append
// is freed by its owner, best after unlocking.
fs::EntryList::Staged stage_entries(const ScanState& job, std::vector<fs::RecoveredEntry>&& slice);
void append_entries(ScanFields& job, fs::EntryList::Staged&& slice);

}  // namespace quarno::engine
