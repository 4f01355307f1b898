#pragma once
// What an output path really is on the system, and where the bytes written
// there finally land, so that a run can refuse to write where its own input
// lies: the same file or device reached by another name or a link, another
// device over the same bytes (a second loop device over the same image, an
// offset loop over a partition's stretch), or a file system that writes to
// the input (mounted from it, journalled on it, layered or mirrored onto it).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace quarno::platform {

// A file's identity: the file system it lives on and its number there, what
// kind of thing it is, and for a device node the device it stands for.
struct FileIdentity {
    enum class Kind : std::uint8_t { Regular, Directory, BlockDevice, Other };

    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t device = 0;  // the device a block-device node opens; 0 otherwise
    std::uint64_t mount = 0;   // the mount it was reached through, where the system tells; 0 otherwise
    Kind kind = Kind::Regular;

    bool block_device() const { return kind == Kind::BlockDevice; }
};

// A stretch of bytes where they finally live: part of a regular file, or of a
// whole disk (a block device that the system shows built on nothing else).
struct StoragePlace {
    static constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();

    bool disk = false;
    std::uint64_t volume = 0;  // the file: its file system and number
    std::uint64_t file = 0;
    std::uint64_t device = 0;  // the disk
    std::uint64_t start = 0;   // bytes [start, end)
    std::uint64_t end = kEnd;

    // The same file or disk, with byte ranges that meet.
    bool overlaps(const StoragePlace& other) const {
        const bool same = disk == other.disk && (disk ? device == other.device
                                                       : volume == other.volume && file == other.file);
        return same && start < other.end && other.start < end;
    }
};
using Storage = std::vector<StoragePlace>;

// Whether any place of `a` overlaps any place of `b`.
inline bool storage_overlaps(const Storage& a, const Storage& b) {
    for (const StoragePlace& x : a)
        for (const StoragePlace& y : b)
            if (x.overlaps(y)) return true;
    return false;
}

// The identity of an open file.
std::optional<FileIdentity> identity_of(const FileHandle& handle);

// The identity of what `path` names, links followed; nothing when it does not
// exist or cannot be examined.
std::optional<FileIdentity> identity_of_path(const std::string& path);

// Where the bytes of `id` live: a regular file is its own place; a block
// device is followed down through partitions (their disk, start and size),
// loop devices (the backing file's identity with the loop's offset and size
// limit) and the devices a mapped or assembled device is built on (whole).
// Folders and other kinds hold no bytes. Nothing when a link of that chain
// cannot be told (a loop device whose backing file cannot be examined).
std::optional<Storage> storage_of(const FileIdentity& id);

// Where writing a file on the file system that holds `id` may write: the
// devices it is mounted from (every member of a multi-device one), an
// external journal or log, the file system under an overlay's upper layer,
// what the daemon of a file system in user space holds open for writing (or
// the file, device or folder its mount names). As far as the system shows
// them; nothing when a link that it does show cannot be told. Reads the mount
// table, the device tables and, for a user-space file system, the processes'
// open files: callers ask once per file system, not once per file.
std::optional<Storage> file_system_storage(const FileIdentity& id);

}  // namespace quarno::platform
