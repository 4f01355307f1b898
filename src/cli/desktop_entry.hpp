#pragma once
// The desktop mode's entry, which each program provides in its own way: the
// window itself, a hand-over to the program that has it, or a plain refusal.
#include "core/error.hpp"

#include <string_view>

namespace quarno {

inline constexpr std::string_view kDesktopUnavailable =
    "o modo desktop não está disponível nesta versão; use --input-device (-i) e --output-dir (-o) para o modo CLI";

// Runs the window on the calling thread until it closes.
Status run_gui();

// The hidden --automation switch: lets a WebDriver session drive the
// program's own window. Off unless the switch is given.
void allow_automation();

}  // namespace quarno
