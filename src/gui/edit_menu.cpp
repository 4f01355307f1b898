/*
 * Runs the "Editar" menu's commands as scripts inside the page. Cut and copy make a round trip:
 * the script finds the selected text and posts it back with a prefix, and ipc_handler puts it on
 * the clipboard. Paste goes the other way, reading the clipboard here and writing the text into
 * the script. Scripts run asynchronously, so on_menu_event returns before they finish and failures
 * show up only in on_script_done.
 */
#include "gui/edit_menu.hpp"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <string>

#include "gui/gtk_services.hpp"
#include "applog/app_log.hpp"

namespace quarno::gui {
namespace {

// The page scripts. The focused element is a text field when it is an INPUT
// or a TEXTAREA; the others fall back to the window's selection.
constexpr std::string_view kCutScript = R"JS((function(){var t='';var el=document.activeElement;
if(el&&(el.tagName==='INPUT'||el.tagName==='TEXTAREA')){
try{t=el.value.substring(el.selectionStart||0,el.selectionEnd||0);}catch(_){t='';}
if(t){var s=el.selectionStart||0,e=el.selectionEnd||0;el.setRangeText('',s,e,'start');
el.dispatchEvent(new Event('input',{bubbles:true}));}}
else{try{t=String(window.getSelection()||'');}catch(_){t='';}if(t){document.execCommand('delete');}}
window.ipc.postMessage('quarno-copy:'+t);})();)JS";

// Unlike cut, a text field with nothing selected also falls back to the window's selection. The
// prefix is spelled out in both scripts and has to match kIpcCopyPrefix.
constexpr std::string_view kCopyScript = R"JS((function(){var t='';var el=document.activeElement;
if(el&&(el.tagName==='INPUT'||el.tagName==='TEXTAREA')){
try{t=el.value.substring(el.selectionStart||0,el.selectionEnd||0);}catch(_){t='';}}
if(!t){try{t=String(window.getSelection()||'');}catch(_){t='';}}
window.ipc.postMessage('quarno-copy:'+t);})();)JS";

// Outside a text field, an editable element limits the selection to its own contents; otherwise
// the whole body is selected.
constexpr std::string_view kSelectAllScript = R"JS((function(){var el=document.activeElement;
if(el&&(el.tagName==='INPUT'||el.tagName==='TEXTAREA')){el.select();return;}
var root=(el&&el.isContentEditable)?el:document.body;var r=document.createRange();r.selectNodeContents(root);
var s=window.getSelection();s.removeAllRanges();s.addRange(r);})();)JS";

// Head and tail enclose a JavaScript string literal: the clipboard text a"b yields var
// text="a\"b"; and then the tail.
constexpr std::string_view kPasteHead = "(function(){var text=";
// The text replaces the selection and leaves the caret after it; a field that reports no selection
// position counts as having it at the end. setRangeText fires no input event, so one is dispatched
// for the page's listeners to notice the change.
constexpr std::string_view kPasteTail = R"JS(;var el=document.activeElement;
if(el&&(el.tagName==='INPUT'||el.tagName==='TEXTAREA')){var s=el.selectionStart,e=el.selectionEnd;
if(s==null)s=el.value.length;if(e==null)e=el.value.length;el.setRangeText(text,s,e,'end');
el.dispatchEvent(new Event('input',{bubbles:true}));}
else if(document.execCommand){document.execCommand('insertText',false,text);}})();)JS";

// The label of the log line written when a script cannot run; null: ignored.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    const char* label = static_cast<const char*>(data);
    GError* error = nullptr;
    // The finish call hands over either a value or an error, and whichever arrives has to be
    // released here.
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) {
        if (label) applog::app_log(std::string(label) + ": evaluate_script falhou: " + error->message);
        g_error_free(error);
    }
}

// The label is kept as a bare pointer until the script ends, so it must outlive this call, as
// string literals do. The script goes with its length and needs no terminating zero.
void run_script(WebKitWebView* view, std::string_view script, const char* failure_label) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_script_done, const_cast<char*>(failure_label));
}

// Invalid UTF-8 becomes replacement characters in the literal, where the JSON library would by
// default throw.
void paste(WebKitWebView* view, GtkServices& services) {
    Result<std::string> text = services.read_clipboard_text();
    if (!text) {
        applog::app_log("Colar: leitura da area de transferencia falhou: " + text.error().message());
        return;
    }
    // A JSON string literal carries quotes, backslashes, line breaks and any
    // character into the script unchanged.
    const std::string literal = nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string script;
    script.append(kPasteHead).append(literal).append(kPasteTail);
    run_script(view, script, "Colar");
}

}  // namespace

void on_menu_event(std::string_view id, WebKitWebView* view) {
    applog::app_log("Menu " + std::string(id));
    // Undo and redo pass no label, so their failures are not logged.
    if (id == "edit-undo") return run_script(view, "document.execCommand('undo');", nullptr);
    if (id == "edit-redo") return run_script(view, "document.execCommand('redo');", nullptr);
    if (id == "edit-cut") return run_script(view, kCutScript, "Recortar");
    if (id == "edit-copy") return run_script(view, kCopyScript, "Copiar");
    if (id == "edit-select-all") return run_script(view, kSelectAllScript, "Selecionar tudo");
    if (id == "edit-paste") {
        GtkServices services;
        paste(view, services);
    }
}

// The body "quarno-copy:abc" loses its 12-character prefix and puts "abc" on the clipboard.
void ipc_handler(std::string_view body) {
    if (body.size() < kIpcCopyPrefix.size() || !body.starts_with(kIpcCopyPrefix)) return;
    if (const Status written = write_clipboard_text(body.substr(kIpcCopyPrefix.size())); !written)
        applog::app_log("Copiar (IPC): " + written.error().message());
}

}  // namespace quarno::gui
