#pragma once
// The operating system's view of the machine's physical disks.
//
// Both queries answer in one text format, whatever the backend, so that the
// parsing above this layer is shared: the disk list is one line per disk,
// "number|friendly name|size in bytes|bus type", and one disk's geometry is
// "logical sector size|size in bytes".
#include <cstdint>
#include <optional>
#include <string>

namespace quarno::platform {

// The disk list's raw lines, or nullopt when the query cannot be run.
std::optional<std::string> query_disk_list_text();

// The geometry reply for disk `number`, or nullopt when the query cannot be
// run. A reply that does not parse is the caller's to reject.
std::optional<std::string> query_disk_geometry_text(std::uint32_t number);

// The path to open for the physical disk `number` named by `device_path`
// (a "\\.\PhysicalDriveN" path). Windows opens the path itself; elsewhere the
// Nth disk of the disk list stands behind it. Gives `device_path` unchanged
// when no disk has that number, so that the open fails with the system's error.
std::string physical_drive_open_path(const std::string& device_path,
                                     std::optional<std::uint32_t> number);

}  // namespace quarno::platform
