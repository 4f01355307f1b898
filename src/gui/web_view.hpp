#pragma once
// The web view that shows the page and carries the local API.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "gui/api/gui_state.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace quarno::gui {

inline constexpr const char* kStartUrl = "quarno://localhost/";

// The view on the "quarno" scheme, its IPC channel and navigation rules,
// loading the start page. With `automation`, a WebDriver session may drive it.
Result<WebKitWebView*> build_web_view(const GuiStatePtr& state, bool automation);

// Shows the closing notice over the page, one line per thing the close still
// waits for (see close_sequence.hpp). Runs in the page without waiting; a page
// not loaded yet shows nothing.
void show_closing_notice(WebKitWebView* view, const std::vector<std::string>& lines);

// True for the documents the view may show: the program's own pages and the
// empty document.
bool is_own_document(std::string_view uri);

}  // namespace quarno::gui
