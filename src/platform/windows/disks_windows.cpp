// The disk queries go to PowerShell's Get-Disk, which answers for every bus
// and driver alike. Each reply line is "field|field|…" so that the parsing
// above this layer is the same on every system.
#include <string>

#include "platform/disks.hpp"
#include "platform/windows/win32.hpp"

namespace quarno::platform {
namespace {

std::optional<std::string> run_powershell(const std::wstring& script) {
    return win32::run_capture_stdout(L"powershell", {L"-NoProfile", L"-Command", script});
}

}  // namespace

std::optional<std::string> query_disk_list_text() {
    return run_powershell(
        L"Get-Disk | ForEach-Object { \"$($_.Number)|$($_.FriendlyName)|$($_.Size)|$($_.BusType)\" }");
}

std::optional<std::string> query_disk_geometry_text(std::uint32_t number) {
    return run_powershell(L"$d = Get-Disk -Number " + std::to_wstring(number) +
                          L"; Write-Output \"$($d.LogicalSectorSize)|$($d.Size)\"");
}

std::string physical_drive_open_path(const std::string& device_path, std::optional<std::uint32_t>) {
    return device_path;
}

}  // namespace quarno::platform
