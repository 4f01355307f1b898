#pragma once
// One recovery of found files into a folder the user chose: the folder tree
// of the entries is rebuilt below it and each file gets a name of its own.
//
// A run remembers what it wrote, so that files of the same name in one folder
// (a live "photo.jpg" beside two deleted ones) are all kept: the later ones
// take free names ("photo (2).jpg", "photo (3).jpg"). Nothing already on disk
// is ever truncated or followed: a file, folder or symbolic link in the way
// makes the entry take the next free name. Only a regular file that this run
// did not write and that has exactly the entry's size is taken as an earlier
// recovery of it and left alone.
//
// Threads: a run is used by one thread at a time; it reads the shared source
// through read_at and takes no lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

class FolderRecovery {
public:
    explicit FolderRecovery(std::filesystem::path out_dir);

    // Writes the entry's whole file below the output folder and gives its
    // path (or the path of the complete earlier copy that was left alone). A
    // run that reaches past the source's end is cut there and the shorter
    // file still counts as written. Errors (folder or file creation, a write,
    // the final flush) carry the system's own message; a partly written file
    // stays, and counts as this run's own.
    Result<std::filesystem::path> recover(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

private:
    Result<std::filesystem::path> folder_for(const std::vector<std::string>& parts);
    Result<std::filesystem::path> subfolder(const std::filesystem::path& parent, const std::string& part);
    bool written_here(const std::filesystem::path& folder, const std::filesystem::path& target) const;

    std::filesystem::path out_dir_;
    bool out_dir_made_ = false;
    // Folders already placed, by their components joined with '/'.
    std::map<std::string, std::filesystem::path> folders_;
    // Files this run created, by folder.
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> written_;
    // The next number to try for a name, so that many files of one name do
    // not each walk the numbers from 1.
    std::map<std::filesystem::path, std::uint64_t> next_number_;
};

}  // namespace quarno::engine
