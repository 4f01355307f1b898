#pragma once
// Starting a desktop scan job, and the marks that other parts of the program
// set on its entries.
#include <cstdint>
#include <span>
#include <string>

#include "engine/scan/engine_input.hpp"

namespace quarno::engine {

// The selection as the history list shows it: "todas" when there is none,
// otherwise the extensions in ascending byte order joined with ", ".
std::string exts_label(const ExtSelection& exts);

// Builds a new job ("running", "Iniciando...") and runs its scan on a detached
// engine thread that holds a second handle to it. The caller stores the
// handle as its current job. Never fails: every failure of the scan itself
// shows up in the job (status "error" and its `error` text). `entry_ceiling`
// as in EngineInput (0: the machine's own).
ScanStatePtr start_scan(std::string device_path, bool include_carving, ExtSelection exts, bool ignore_sys,
                        SharedFlag cancel, SharedFlag pause, std::uint64_t entry_ceiling = 0);

// The engine thread's body: runs the scan, then drops everything the input
// holds (its handle to the job among them).
void engine_scan_thread(EngineInput input);

// Marks the entries with these ids "recovered" at `time` (UTC "HH:MM"), in
// one pass under the job's exclusive lock, and raises the job's
// `entries_revision` when any was there. Ids no entry has change nothing.
void mark_entries_recovered(ScanState& job, std::span<const std::uint64_t> ids, const std::string& time);

}  // namespace quarno::engine
