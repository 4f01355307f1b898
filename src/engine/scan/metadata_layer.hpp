#pragma once
// Layer 1 of a desktop scan: the files that the FAT32 and NTFS volumes of the
// source list in their own metadata.
#include "engine/scan/engine_state.hpp"
#include "engine/scan/scan_filter.hpp"
#include "engine/job/scan_state.hpp"

namespace quarno::engine {

// Name suggestion reads each file's first bytes; it is offered to this many
// metadata finds only, so a volume with a million files does not stall here.
inline constexpr std::size_t kNameSuggestionLimit = 200;

// Lists the volumes' files, keeps those the filter accepts, numbers them,
// offers the first ones to name suggestion and adds them to the job slice by
// slice as the walk finds them, each slice in one short update: a volume of
// millions of files is never held twice, and the job's readers never wait
// long for the lock. Every metadata record of the source gives at most one
// entry. The walk stops early when `cancel` is set and waits while `pause`
// is, and keeps within the state's entry budget.
void list_metadata_layer(EngineState& state, ScanState& job, const source::DeviceSource& source,
                         const AcceptanceFilter& filter, const std::atomic<bool>& cancel,
                         const std::atomic<bool>& pause);

}  // namespace quarno::engine
