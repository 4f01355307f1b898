#pragma once
// Hints about the program's own memory.
#include <cstddef>
#include <cstdint>

namespace quarno::platform {

// Asks for huge pages behind [p, p + n) where the system offers them on
// request. Call it before the memory is first touched. Only a hint: it never
// fails and may do nothing.
void advise_huge_pages(void* p, std::size_t n);

// The machine's physical memory in bytes, or 0 when it cannot be told.
std::uint64_t physical_memory_bytes();

}  // namespace quarno::platform
