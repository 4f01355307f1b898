#pragma once
// What the engine thread of one desktop scan owns for its whole life.
#include <cstdint>
#include <string>

#include "engine/scan/scan_filter.hpp"
#include "engine/scan/scan_reader.hpp"
#include "engine/job/scan_state.hpp"

namespace quarno::engine {

struct EngineInput {
    std::string device_path;  // as the user gave it
    ScanStatePtr job;
    SharedFlag cancel;        // stop
    SharedFlag pause;
    ExtSelection exts;
    bool ignore_sys = false;       // leave operating-system and program files out
    bool include_carving = true;   // run the raw pass after the metadata layer
    // The most memory the job's entries may hold; 0 for the machine's own
    // last-resort ceiling (fs::entry_memory_ceiling).
    std::uint64_t entry_ceiling = 0;
};

}  // namespace quarno::engine
