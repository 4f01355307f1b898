#pragma once
// The local API's request and answer, and the functions every endpoint
// answers through. No toolkit types here: the router runs without a window.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/history/saved_scan_json.hpp"

namespace quarno::gui {

// What the web view hands over. Only the URI's path and query and the body
// are ever read: a POST and a GET of the same path are the same request.
struct ProtocolRequest {
    std::string method = "GET";
    std::string uri;
    std::string body;
};

// One answer: a status, exactly two headers (Content-Type and
// Access-Control-Allow-Origin) and the body bytes.
struct ProtocolResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The Content-Type header's value ("" when missing).
    std::string_view content_type() const;
    // A header's value by exact name ("" when missing).
    std::string_view header(std::string_view name) const;
};

// Hands an answer to the web view; called exactly once per request, from any
// thread (the web view's own responder carries the answer over to the main
// loop when it is called from elsewhere).
using Responder = std::function<void(ProtocolResponse)>;

inline constexpr std::string_view kTypeHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kTypeFont = "font/ttf";
inline constexpr std::string_view kTypeJson = "application/json; charset=utf-8";
inline constexpr std::string_view kTypeJsonError = "application/json";
inline constexpr std::string_view kTypeText = "text/plain";
inline constexpr std::string_view kTypeTextUtf8 = "text/plain; charset=utf-8";

// Assembled objects: keys come out in ascending byte order.
using Json = nlohmann::json;
// Records written straight into an answer: keys keep their declared order.
using OrderedJson = nlohmann::ordered_json;

// Every answer of the API goes through here.
ProtocolResponse protocol_response(std::uint16_t status, std::string_view content_type, std::string body);

// Compact JSON with status 200; "{}" when the value cannot be written (text
// that is not UTF-8).
ProtocolResponse json_ok(const Json& value);
ProtocolResponse json_ok(const OrderedJson& value);

// A list of saved-scan summaries, each in its declared field order.
ProtocolResponse json_ok_saved_scans(const std::vector<engine::SavedScanMeta>& metas);

// The error form: {"error": message}, content type "application/json".
ProtocolResponse json_error(std::uint16_t status, std::string_view message);
// An error object with further keys (sorted like every assembled object).
ProtocolResponse json_error_object(std::uint16_t status, const Json& object);

// 404 "Not Found" as plain text: unknown paths.
ProtocolResponse not_found();

// Compact JSON text of a value (the body json_ok would send).
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

}  // namespace quarno::gui
