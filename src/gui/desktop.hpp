#pragma once
// The desktop window's start-up switches.
namespace quarno::gui {

// The hidden --automation switch: lets a WebDriver session drive this
// program's own window. Off unless the switch is given.
void allow_automation();

}  // namespace quarno::gui
