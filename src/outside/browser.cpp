/*
 * Hands a URL to the desktop's opener without awaiting its outcome.
 */
#include "outside/browser.hpp"

#include "platform/process.hpp"

namespace quarno::outside {

void open_url_in_browser(const std::string& url) {
    static_cast<void>(platform::spawn_detached(kOpenerProgram, {url}));
}

}  // namespace quarno::outside
