#pragma once
// The window's "Editar" menu: its items, and what a click does in the page.
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace quarno::gui {

struct EditMenuItem {
    const char* id;            // empty for the separator
    const char* label;
    const char* accelerator;   // GTK accelerator text
};

inline constexpr EditMenuItem kEditMenu[] = {
    {"edit-undo", "Desfazer", "<Control>z"},
    {"edit-redo", "Refazer", "<Control><Shift>z"},
    {"", "", ""},
    {"edit-cut", "Recortar", "<Control>x"},
    {"edit-copy", "Copiar", "<Control>c"},
    {"edit-paste", "Colar", "<Control>v"},
    {"edit-select-all", "Selecionar tudo", "<Control>a"},
};

// The page's side of the copy and cut scripts posts "quarno-copy:<text>".
inline constexpr std::string_view kIpcCopyPrefix = "quarno-copy:";

// One click: logged, then run as its page script. Unknown ids are only logged.
void on_menu_event(std::string_view id, WebKitWebView* view);

// One IPC message from the page: a copy prefix puts the rest on the clipboard;
// anything else is ignored.
void ipc_handler(std::string_view body);

}  // namespace quarno::gui
