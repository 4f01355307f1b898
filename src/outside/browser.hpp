#pragma once
// Opening a web page in the user's default browser.
#include <string>

namespace quarno::outside {

inline constexpr const char* kOpenerProgram = "xdg-open";

// Starts the desktop's opener with the URL as one argument (so every "&" and
// query parameter reaches it whole) and does not wait for it. A failure to
// start is ignored: the caller goes on whatever happened here.
void open_url_in_browser(const std::string& url);

}  // namespace quarno::outside
