#pragma once
// Shared by the POSIX output files: identities read with statx (which also
// tells the mount a file was reached through) and the walk from a block
// device down to the files and disks that hold its bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/output_target.hpp"

namespace quarno::platform::posix {

// The identity of `path` relative to `dirfd` (AT_EMPTY_PATH with "" for the
// descriptor itself); `flags` as for statx. Nothing when it cannot be examined.
std::optional<FileIdentity> identity_at(int dirfd, const char* path, int flags);

// The sysfs folder of block device `dev`, resolved; empty when the system does
// not list it.
std::filesystem::path sysfs_block_node(std::uint64_t dev);

// "8:1" as read from a sysfs dev file.
std::optional<std::uint64_t> read_dev_file(const std::filesystem::path& file);

// The device node name of a sysfs block folder ("loop0", "nvme0n1p2").
std::string block_device_name(const std::filesystem::path& node);

// Appends where bytes [lo, hi) of block device `dev` live; false when a link
// of the chain cannot be told.
bool place_device(std::uint64_t dev, std::uint64_t lo, std::uint64_t hi, Storage& out, int depth = 0);

// A bound on how deep device stacks and layered file systems are followed.
inline constexpr int kDeepest = 16;

}  // namespace quarno::platform::posix
