#pragma once
// The body of one desktop scan: open the source, list the files of its FAT32
// and NTFS volumes, make one raw pass over the whole source (unless carving is
// off), end the job with its final state and save it to the history.
//
// All results go into the job, under its exclusive lock for each update. The
// engine never takes the desktop state's lock and reads the stop and pause
// flags as plain atomic loads.
#include <string>

#include "carve/file_kind.hpp"
#include "engine/scan/engine_input.hpp"

namespace quarno::engine {

void run_scan(const EngineInput& input);

// The kinds the signature pass looks for: those named by the selection, or
// all eleven when there is none or it names no kind.
struct KindChoice {
    carve::KindMask mask = carve::kAllKinds;
    bool office_only = false;  // docx or xlsx wanted, zip not
};
KindChoice choose_kinds(const ExtSelection& exts);

}  // namespace quarno::engine
