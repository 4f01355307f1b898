// The desktop entry of a build without a window.
#include <string>

#include "cli/desktop_entry.hpp"

namespace quarno {

// Say so instead of pretending to start one.
Status run_gui() {
    return fail(std::string(kDesktopUnavailable));
}

void allow_automation() {}

}  // namespace quarno
