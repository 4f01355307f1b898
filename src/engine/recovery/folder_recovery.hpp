#pragma once
// One recovery of found files into a folder the user chose: the folder tree
// of the entries is rebuilt below it and each file gets a name of its own.
//
// A run remembers what it wrote, so that files of the same name in one folder
// (a live "photo.jpg" beside two deleted ones) are all kept: the later ones
// take free names ("photo (2).jpg", "photo (3).jpg"). Nothing already on disk
// is ever truncated or followed: a file, folder or symbolic link in the way
// makes the entry take the next free name. Only a regular file that this run
// did not write and that is an earlier recovery of the entry is left alone:
// one of the file's whole length, or, for a file the source cannot give
// whole, exactly its readable bytes.
//
// A file the source cannot give whole (a run reaches past the end of a disk
// image copied in part) is still written as far as it can be read, since a
// photo cut short is worth more than none. The caller tells it apart with
// entry_length and must never report it as recovered.
//
// Threads: a run is used by one thread at a time; it reads the shared source
// through read_at and takes no lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

class FolderRecovery {
public:
    explicit FolderRecovery(std::filesystem::path out_dir);

    // Writes the entry's file below the output folder and gives its path (or
    // the path of the earlier copy that was left alone). A run that reaches
    // past the source's end is cut there: the file then holds the readable
    // part only (see above). Errors (folder or file creation, a write, the
    // final flush) carry the system's own message; a partly written file
    // stays, and counts as this run's own.
    Result<std::filesystem::path> recover(const source::DeviceSource& source, const fs::RecoveredEntry& entry);

private:
    Result<std::filesystem::path> folder_for(const std::vector<std::string>& parts);
    Result<std::filesystem::path> subfolder(const std::filesystem::path& parent, const std::string& part);
    bool written_here(const std::filesystem::path& target) const;
    void remember_written(const std::filesystem::path& target);

    std::filesystem::path out_dir_;
    bool out_dir_made_ = false;
    // Folders already placed, by their components joined with '/'.
    std::map<std::string, std::filesystem::path> folders_;
    // Files this run wrote or took as its own, by their path with the name's
    // ASCII letters lower-cased: a disk that ignores case may hold one of
    // them under a name that differs in case only.
    std::map<std::filesystem::path, std::vector<std::filesystem::path>> written_;
    // The numbers of a name this run has taken, and the lowest one it has
    // not: many files of one name do not each walk the numbers from 1, while
    // a number left to somebody else's file is tried again by the next entry
    // (it may be that entry's own earlier copy).
    struct NameNumbers {
        std::uint64_t lowest_free = 1;
        std::set<std::uint64_t> taken;
    };
    std::map<std::filesystem::path, NameNumbers> numbers_;
};

}  // namespace quarno::engine
