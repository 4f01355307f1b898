#pragma once
// The page and its font, built into the program (no file is read at run time).
#include <string_view>

namespace quarno::gui {

std::string_view embedded_page();  // assets/page/*, joined at build time
std::string_view embedded_font();  // the Inter variable font, weights 100-900

}  // namespace quarno::gui
