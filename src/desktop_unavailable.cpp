// The desktop entry of a build without a window.
#include "cli/desktop_entry.hpp"

namespace quarno {

// Say so instead of pretending to start one.
Status run_gui() {
    return fail("o modo desktop não está disponível nesta versão; use --input-device (-i) e --output-dir (-o) "
                "para o modo CLI");
}

void allow_automation() {}

}  // namespace quarno
