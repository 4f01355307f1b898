#include <windows.h>

#include "platform/memory.hpp"

namespace quarno::platform {

// Large pages on Windows need a privilege the program does not ask for.
void advise_huge_pages(void*, std::size_t) {}

std::uint64_t physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

}  // namespace quarno::platform
