// Prints the machine's disk list as the desktop's disks endpoint would answer
// it (one JSON record per line), so that the Windows query behind it can be
// checked under Wine without the desktop mode.
#include <cstdio>

#include "platform/console.hpp"
#include "source/disk_list.hpp"

int main() {
    quarno::platform::prepare_console();
    for (const auto& disk : quarno::source::list_disks())
        std::printf("%s\n", quarno::source::serialize_disk_info(disk).dump().c_str());
    return 0;
}
