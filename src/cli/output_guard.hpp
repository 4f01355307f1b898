#pragma once
// The carver reads its input and writes into an output folder; nothing it
// writes may land on the input, by any route.
//
// What is compared is where bytes finally live, not names: the input's bytes
// are followed down to the files and disks that hold them (through
// partitions, loop devices and mapped devices, with their offsets and size
// limits), and so is everything the run would write through. Two devices
// over the same bytes (a second loop device over the same image, an offset
// loop over a partition's stretch) meet there.
//
// Refused before anything is written: an output folder, a report.csv in it
// or a kind folder (followed to wherever it leads) that is the input, holds
// its bytes, or is on a file system that writes to the input (mounted from
// it, a member or an external journal of it on the input, an overlay whose
// upper layer is on it, a user-space file system whose daemon holds it open
// for writing). Then every file the run writes, each carved file and
// report.csv, is judged when it is opened: its folder before anything is
// made in it, and the file before a byte of it is cut. Anything but a
// regular file at its name (a device node, a pipe, a socket) is refused
// without being opened for writing. Where a link cannot be told the guard is
// not sure, and refuses.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"

namespace quarno::cli {

class OutputGuard {
public:
    // Learns what the input is and where its bytes live. Fails when that
    // cannot be told (a loop device whose backing file cannot be examined).
    static Result<OutputGuard> of(const source::DeviceSource& input);

    // The checks that can be made before the run writes anything: the output
    // folder, its report.csv, the kind folders already there, and the file
    // systems they are on.
    Status check_run(const std::string& output_dir) const;
    // A folder the run is about to write into (a kind folder it just made).
    Status check_folder(const std::string& folder) const;
    // A file about to be written at `path`, as opened (or, for a folder or a
    // name that is not a regular file, as found): cheap once its file system
    // has been judged, and safe to call from several threads. `what` names
    // it in the refusal.
    Status check_file(const platform::FileIdentity& file, const std::string& path,
                      const char* what = "O arquivo") const;
    // check_file as a vet for OutputFile::create; it refers to this guard,
    // which must outlive it.
    platform::OutputVet vet_for(std::string path, const char* what = "O arquivo") const;

private:
    enum class Reach { No, Yes, Unsure };
    // Whether `target`'s own bytes are the input's.
    Reach holds_input(const platform::FileIdentity& target) const;
    // Whether the file system holding `on` may write the input; asked of the
    // system once per file system.
    Reach file_system_reaches_input(const platform::FileIdentity& on) const;
    Status check_holds(const platform::FileIdentity& target, const std::string& path, const std::string& what) const;
    Status check_file_system(const platform::FileIdentity& on, const std::string& path,
                             const std::string& what) const;
    Status check_place(const std::string& path, const std::string& what) const;

    struct Verdicts {
        std::mutex mutex;
        std::map<std::pair<std::uint64_t, std::uint64_t>, Reach> by_file_system;  // (device, mount)
    };

    bool known_ = false;       // the input's identity could be read
    platform::Storage input_;  // where the input's bytes live
    std::shared_ptr<Verdicts> verdicts_ = std::make_shared<Verdicts>();
};

}  // namespace quarno::cli
