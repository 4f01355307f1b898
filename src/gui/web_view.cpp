/*
 * Builds the WebKit view the program's page runs in and ties it to the local API. build_web_view
 * installs the scheme, the IPC bridge and the policy and download handlers before it loads the
 * start page, so the first request already meets them. Page requests go through protocol_handler
 * to the dispatcher, and their answers come back through finish_pending and finish on the main
 * loop. Messages posted by the page go one way, through on_ipc. The GuiStatePtr copy held by the
 * scheme registration is the state those requests share.
 */
#include "gui/web_view.hpp"

#include <memory>

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "gui/api/router.hpp"
#include "gui/edit_menu.hpp"
#include "gui/gtk_services.hpp"

namespace quarno::gui {
namespace {

// kStartUrl and is_own_document spell this scheme out as literal text, so all three must change
// together; otherwise the start page is left without a handler.
constexpr const char* kScheme = "quarno";
constexpr const char* kAutomationName = "quarno";

// The page scripts post through window.ipc; WebKit's channel is named "ipc".
constexpr const char* kIpcBridge =
    "window.ipc = Object.freeze({postMessage: function(m) {"
    " window.webkit.messageHandlers.ipc.postMessage(String(m)); }});";

// WebKit hands the stream over with a reference, released once it is read. A request without a
// body has no stream and gives an empty string. Appending by count keeps zero bytes in the body.
std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[16384];
    for (;;) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

void finish(WebKitURISchemeRequest* request, ProtocolResponse answer) {
    // WebKit may read the stream after this function returns, so the body moves to the heap. The
    // response holds the stream, the stream holds the bytes, and the bytes delete the string when
    // their last reference goes; the three unrefs below drop only the local shares.
    auto* owned = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    // The content type goes into the header map: setting the headers would
    // drop a content type set on its own.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_content_type(response, std::string(answer.content_type()).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Carries one answer to the main loop. The request's reference is taken in protocol_handler and
// dropped in finish_pending, which keeps the request alive for an answer that comes late.
struct PendingAnswer {
    WebKitURISchemeRequest* request;  // holds a reference
    ProtocolResponse answer;
};

gboolean finish_pending(gpointer data) {
    std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
    finish(pending->request, std::move(pending->answer));
    g_object_unref(pending->request);
    // One run only: the PendingAnswer is freed on return, so a second run would read freed memory.
    return G_SOURCE_REMOVE;
}

// Every request of the page: handled on the main thread, answered through the
// request object, at once or later (the image picker, and the saved scans,
// whose work runs on the background worker and answers from there: WebKit is
// only ever touched on the main loop, so such an answer is carried over to it).
void protocol_handler(WebKitURISchemeRequest* request, gpointer data) {
    auto& state = *static_cast<GuiStatePtr*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    ProtocolRequest req{method ? method : "GET", webkit_uri_scheme_request_get_uri(request), read_body(request)};
    g_object_ref(request);
    // The callback must be called exactly once per request: a second call would finish the request
    // again and drop a reference it does not hold, and without a call the reference is never
    // released.
    dispatch_protocol_request(req, *state, [request](ProtocolResponse answer) {
        // Runs at once when called on the main loop's own thread.
        g_main_context_invoke(nullptr, finish_pending, new PendingAnswer{request, std::move(answer)});
    });
}

void on_ipc(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    // The view points into text and is valid only until the g_free below.
    ipc_handler(text ? std::string_view(text) : std::string_view());
    g_free(text);
}

bool is_browser_link(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// Only the program's own documents are ever shown: a foreign page could call
// every endpoint. A link the user follows to the web opens in the browser;
// redirects, dropped files and anything else are refused. Downloads too.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // A type WebKit cannot display would otherwise be a candidate for download, so it is ignored
    // here. Returning FALSE leaves the supported ones to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string_view uri = webkit_uri_request_get_uri(request);
    // The type test matters too: a request for a new window is refused even for an own document.
    if (is_own_document(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A clicked https link passes all three tests and goes to the browser; the same address set by
    // a script without a click fails them and is just ignored.
    if (webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        is_browser_link(uri)) {
        GtkServices().open_in_browser(uri);
    }
    // Links sent to the browser get here as well, so the view stays on its current document.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// Gives the WebDriver session the window's existing view instead of creating another one.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAutomationName);
    webkit_application_info_set_version(info, 2, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), view);
}

}  // namespace

// For the lines "a" and "b" the script ends in quarnoClosing(["a","b"]); and the && in front makes
// it do nothing while the page has not defined that function. Invalid UTF-8 is replaced, since
// dump would throw on it by default.
void show_closing_notice(WebKitWebView* view, const std::vector<std::string>& lines) {
    // The lines travel as a JSON array of strings: any text arrives as text.
    const std::string script =
        "window.quarnoClosing && window.quarnoClosing(" +
        nlohmann::json(lines).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The slash after the host is part of each prefix: without it, a longer host name that merely
// begins with "localhost" would match too. The bare form without a slash is therefore compared
// whole.
bool is_own_document(std::string_view uri) {
    return uri == "quarno://localhost" || uri.starts_with("quarno://localhost/") ||
           uri.starts_with("blob:quarno://localhost/") || uri == "about:blank" || uri == "about:srcdoc";
}

Result<WebKitWebView*> build_web_view(const GuiStatePtr& state, bool automation) {
    WebKitWebContext* context = webkit_web_context_new();
    if (!context) return fail("contexto web indisponível");
    // The handler gets its own heap copy of the pointer, which WebKit deletes through the callback
    // when the registration ends, so the caller's reference need not outlive this call.
    webkit_web_context_register_uri_scheme(context, kScheme, protocol_handler, new GuiStatePtr(state),
                                           [](gpointer p) { delete static_cast<GuiStatePtr*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc), nullptr);
    WebKitUserScript* bridge = webkit_user_script_new(kIpcBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    // Automation has to be allowed on the context as well as set on the view for a WebDriver
    // session to drive it.
    webkit_web_context_set_automation_allowed(context, automation);
    GObject* object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, nullptr));
    // The view keeps its own reference to the content manager, so the local one can go.
    g_object_unref(content);
    if (!object) return fail("a visão web não pôde ser criada");
    WebKitWebView* view = WEBKIT_WEB_VIEW(object);
    // Connected only now because the handler needs the finished view as its data.
    if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    // Must precede the load, so that the start page is checked like any later navigation.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    webkit_web_view_load_uri(view, kStartUrl);
    return view;
}

}  // namespace quarno::gui
