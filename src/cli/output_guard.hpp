#pragma once
// The carver reads its input and writes into an output folder; nothing it
// writes may land on the input. Refused before anything is written: an output
// folder, or a report.csv in it, that is the input under another name or
// through a link, and an output folder on a file system mounted from the
// input device or one of its partitions (the device would change under the
// carve). Files in the output folder are then opened without following links.
#include <string>

#include "core/error.hpp"
#include "source/device_source.hpp"

namespace quarno::cli {

Status check_output_folder(const source::DeviceSource& input, const std::string& output_dir);

}  // namespace quarno::cli
