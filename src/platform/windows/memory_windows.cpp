#include <algorithm>

#include "platform/memory.hpp"
#include "platform/windows/win32.hpp"

namespace quarno::platform {

// Large pages on Windows need a privilege the program does not ask for.
void advise_huge_pages(void*, std::size_t) {}

std::uint64_t physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

// A job object is what holds a process to less memory here: its limits on
// the process and on the whole job, whichever is set and lower.
std::optional<std::uint64_t> group_memory_limit() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof(job), nullptr))
        return std::nullopt;
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    std::optional<std::uint64_t> lowest;
    const auto lower = [&](std::uint64_t limit) { lowest = std::min(lowest.value_or(limit), limit); };
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) lower(job.ProcessMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) lower(job.JobMemoryLimit);
    return lowest;
}

// The process has no limits of its own beside its job's here.
std::optional<std::uint64_t> process_memory_left() { return std::nullopt; }

// Control groups are Linux's; nothing here reads them.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view, std::string_view, const std::string&) {
    return std::nullopt;
}

}  // namespace quarno::platform
