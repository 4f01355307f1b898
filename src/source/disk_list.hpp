#pragma once
// The machine's physical disks as the desktop mode offers them.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarno::source {

struct DiskInfo {
    std::string id;           // "disk{n}"
    std::string device_path;  // "\\.\PhysicalDrive{n}"
    std::string label;
    std::string size_text;  // decimal gigabytes, one decimal
    bool external = false;  // bus type usb, any case
};

// Turns the disk query's "number|name|size|bus" lines into records, in order.
// Lines with fewer than four fields are dropped; nothing fails.
std::vector<DiskInfo> parse_disk_list(std::string_view output);

// The machine's disks; empty when the query cannot be run.
std::vector<DiskInfo> list_disks();

// One record as an object with its keys in declared order.
nlohmann::ordered_json serialize_disk_info(const DiskInfo& disk);

}  // namespace quarno::source
