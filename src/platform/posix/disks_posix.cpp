// The disk list from /sys/block: every whole disk except loop, ram, zram and
// device-mapper entries, numbered by position in name order.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/text.hpp"
#include "platform/disks.hpp"

namespace quarno::platform {
namespace {

namespace fs = std::filesystem;

std::string sys_block_root() {
    // Tests point this at a fake tree; nothing else should.
    const char* root = std::getenv("QUARNO_SYS_BLOCK");
    // A variable that is set but empty counts as unset.
    return root && *root ? root : "/sys/block";
}

bool skipped(const std::string& name) {
    return starts_with(name, "loop") || starts_with(name, "ram") || starts_with(name, "zram") ||
           starts_with(name, "dm-");
}

// A disk's number is its index in this list, so every query must filter and sort alike. The list
// is read afresh each time, and a disk that comes or goes shifts the numbers after it. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> disk_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sys_block_root(), ec)) {
        std::string name = entry.path().filename().string();
        if (!skipped(name)) names.push_back(std::move(name));
    }
    // Directory order is unspecified, hence the sort. It compares text, so sdaa comes before sdb.
    std::sort(names.begin(), names.end());
    return names;
}

// A missing or unreadable file gives an empty string.
std::string read_first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return std::string(trim(line));
}

std::string bus_of(const std::string& name) {
    std::error_code ec;
    // The entry is resolved to its full device path, where a USB ancestor shows up. If that fails,
    // `real` is empty and the name alone decides.
    const std::string real = fs::canonical(fs::path(sys_block_root()) / name, ec).string();
    if (!ec && real.find("/usb") != std::string::npos) return "USB";
    if (starts_with(name, "nvme")) return "NVMe";
    return "Unknown";
}

std::uint64_t size_bytes(const std::string& name) {
    // /sys reports the size in 512-byte units whatever the sector size.
    const auto sectors = parse_u64(read_first_line(fs::path(sys_block_root()) / name / "size"));
    // A size file reading 2048 gives 1048576 bytes; one that does not parse gives 0.
    return sectors ? *sectors * 512 : 0;
}

}  // namespace

// One line per disk: number, model, bytes and bus, parted by bars. No disks give an empty text,
// not nullopt, and a missing model leaves its field empty.
std::optional<std::string> query_disk_list_text() {
    const auto names = disk_names();
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string model =
            read_first_line(fs::path(sys_block_root()) / names[i] / "device" / "model");
        out += std::to_string(i) + "|" + model + "|" + std::to_string(size_bytes(names[i])) + "|" +
               bus_of(names[i]) + "\n";
    }
    return out;
}

std::optional<std::string> query_disk_geometry_text(std::uint32_t number) {
    const auto names = disk_names();
    // A number past the end of the list gives an empty text; otherwise the answer is like
    // "512|1048576", sector size first.
    if (number >= names.size()) return std::string{};
    const std::string& name = names[number];
    const std::string sector =
        read_first_line(fs::path(sys_block_root()) / name / "queue" / "logical_block_size");
    return sector + "|" + std::to_string(size_bytes(name));
}

std::string physical_drive_open_path(const std::string& device_path,
                                     std::optional<std::uint32_t> number) {
    if (!number) return device_path;
    const auto names = disk_names();
    // Without a number, or with one no longer in the list, the caller's own path is used.
    if (*number >= names.size()) return device_path;
    const char* dev = std::getenv("QUARNO_DEV_ROOT");
    return std::string(dev && *dev ? dev : "/dev") + "/" + names[*number];
}

}  // namespace quarno::platform
