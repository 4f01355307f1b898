#pragma once
// What an output path really is on the system, so that a run can refuse to
// write where its own input lies: the same file or device reached by another
// name or a link, or a file system mounted from the input device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace quarno::platform {

// A file's identity: the file system it lives on and its number there, and
// for a device node the device it stands for.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t device = 0;  // the device a block-device node opens; 0 otherwise
    bool block_device = false;

    // The same file, or two nodes of the same block device.
    bool same_as(const FileIdentity& other) const {
        if (block_device && other.block_device) return device == other.device;
        return volume == other.volume && file == other.file;
    }
};

// The identity of an open file.
std::optional<FileIdentity> identity_of(const FileHandle& handle);

// The identity of what `path` names, links followed; nothing when it does not
// exist or cannot be examined.
std::optional<FileIdentity> identity_of_path(const std::string& path);

// The devices (as block-device identities) and files that the file system
// holding the existing path `path` is mounted from: the device number the
// system gives its files, and the source its mount-table line names when that
// is a device or a file (file systems in user space report only the latter).
std::vector<FileIdentity> mount_sources_of(const std::string& path);

// Whether block device `part` is a partition of block device `disk`.
bool is_partition_of(std::uint64_t part, std::uint64_t disk);

// What holds the bytes of `id`, so that writing any of them may write `id`:
// `id` first, then, for a block device and again for each one found, the
// whole disk of a partition, the devices a mapped device is built on and
// the file (or device) behind a loop device. Nothing when a link in that
// chain cannot be read (a loop device whose backing file cannot be
// examined): the caller cannot be sure and refuses. Reads the system's
// device tables, so callers ask once per device, not once per file.
std::optional<std::vector<FileIdentity>> holders_of(const FileIdentity& id);

}  // namespace quarno::platform
