#pragma once
// Hints about the program's own memory, and how much of it the system lets
// the program have.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarno::platform {

// Asks for huge pages behind [p, p + n) where the system offers them on
// request. Call it before the memory is first touched. Only a hint: it never
// fails and may do nothing.
void advise_huge_pages(void* p, std::size_t n);

// The machine's physical memory in bytes, or 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

// The lowest memory limit of this process's control group and of the groups
// above it (a job object's on Windows); absent where none is set or it cannot
// be read. A container or a user's session often has far less than the
// machine, and past it the system ends the process.
std::optional<std::uint64_t> group_memory_limit();

// What the process may still add to its address space and to its data before
// its own limits (RLIMIT_AS, RLIMIT_DATA) refuse it memory: the lower of the
// two, less what it holds already; absent without such limits. Cheap enough to
// ask now and then while memory grows: what a limit leaves depends on what
// the program has mapped by then (each thread's heap reserves address space).
std::optional<std::uint64_t> process_memory_left();

// Linux control groups. The lowest memory limit set on the group named for
// the memory controller in `proc_cgroup` (the text of /proc/self/cgroup:
// cgroup v2 "memory.max", v1 "memory.limit_in_bytes") and on the groups above
// it whose file can be read, found through the mounts in `mountinfo` (the
// text of /proc/self/mountinfo; /sys/fs/cgroup and /sys/fs/cgroup/memory
// when it shows none). Every path is read under `root`, "/" on a running
// system. Absent when no limit is set ("max", or v1's page-rounded largest
// value) or nothing can be read.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup, std::string_view mountinfo,
                                                 const std::string& root);

}  // namespace quarno::platform
