#pragma once
// The carver reads its input and writes into an output folder; nothing it
// writes may land on the input, by any route.
//
// Refused before anything is written: an output folder, a report.csv in it
// or a kind folder (out/png, followed to wherever it leads) that is the input
// under another name or through a link; and any of those folders on a file
// system mounted from the input, from a partition of it or from a loop device
// backed by it (the device would change under the carve). Then every file the
// run writes, each carved file and report.csv, is judged when it is opened,
// before a byte of it is cut: the input itself, the same block device, or the
// file behind a loop device that the input is, ends the run there. Where a
// link cannot be resolved the guard is not sure, and refuses.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"

namespace quarno::cli {

class OutputGuard {
public:
    // Learns what the input is and what holds its bytes. Fails when that
    // cannot be told (a loop device whose backing file cannot be examined).
    static Result<OutputGuard> of(const source::DeviceSource& input);

    // The checks that can be made before the run writes anything: the output
    // folder, its report.csv, the kind folders already there, and the file
    // systems they are on.
    Status check_run(const std::string& output_dir) const;
    // A folder the run is about to write into (a kind folder it just made).
    Status check_folder(const std::string& folder) const;
    // A file just opened for writing at `path`, before it is cut: cheap, for
    // every carved file. `what` names it in the refusal.
    Status check_file(const platform::FileIdentity& file, const std::string& path,
                      const char* what = "O arquivo") const;
    // check_file as a vet for OutputFile::create; it refers to this guard,
    // which must outlive it.
    platform::OutputVet vet_for(std::string path, const char* what = "O arquivo") const;

private:
    enum class Reach { No, Yes, Unsure };
    // Whether writing `target` may write the input.
    Reach reaches_input(const platform::FileIdentity& target) const;
    // Whether the file system holding `existing` is mounted from the input.
    Reach mounted_from_input(const std::string& existing) const;
    Status check_place(const std::string& path, const std::string& what) const;

    bool known_ = false;                           // the input's identity could be read
    platform::FileIdentity input_;
    std::vector<platform::FileIdentity> holders_;  // the input and what holds its bytes
};

}  // namespace quarno::cli
