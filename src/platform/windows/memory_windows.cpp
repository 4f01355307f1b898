#include "platform/memory.hpp"

namespace quarno::platform {

// Large pages on Windows need a privilege the program does not ask for.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace quarno::platform
