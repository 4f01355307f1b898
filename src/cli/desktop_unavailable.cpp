#include "cli/desktop_entry.hpp"

#ifndef QUARNO_DESKTOP_MODE

namespace quarno {

// This build has no desktop mode; say so instead of pretending to start one.
Status run_gui() {
    return fail("o modo desktop não está disponível nesta versão; use --input-device (-i) e --output-dir (-o) "
                "para o modo CLI");
}

}  // namespace quarno

#endif
