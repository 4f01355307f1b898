/*
 * Builds the answers of the local API. The JSON helpers turn a value into text and hand it to
 * protocol_response, which sets the status and the same two headers on each answer. Success and
 * error bodies treat undecodable text differently: the first falls back to an empty object, the
 * second keeps the message with replacement characters.
 */
#include "gui/api/protocol.hpp"

namespace quarno::gui {
namespace {

template <class J>
std::string dump_or_empty_object(const J& value) {
    // dump() throws on a string that is not valid UTF-8; caught here, it costs the whole value and
    // not just the bad string.
    try {
        return value.dump();  // compact; strict about UTF-8
    } catch (const typename J::exception&) {
        return "{}";
    }
}

}  // namespace

std::string_view ProtocolResponse::header(std::string_view name) const {
    // The view returned points into this response's headers and must not outlive them.
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

std::string_view ProtocolResponse::content_type() const { return header("Content-Type"); }

ProtocolResponse protocol_response(std::uint16_t status, std::string_view content_type, std::string body) {
    ProtocolResponse r;
    r.status = status;
    r.headers = {{"Content-Type", std::string(content_type)}, {"Access-Control-Allow-Origin", "*"}};
    r.body = std::move(body);
    return r;
}

std::string json_text(const Json& value) { return dump_or_empty_object(value); }
std::string json_text(const OrderedJson& value) { return dump_or_empty_object(value); }

ProtocolResponse json_ok(const Json& value) { return protocol_response(200, kTypeJson, json_text(value)); }
ProtocolResponse json_ok(const OrderedJson& value) { return protocol_response(200, kTypeJson, json_text(value)); }

ProtocolResponse json_ok_saved_scans(const std::vector<engine::SavedScanMeta>& metas) {
    std::string body = "[";
    for (const engine::SavedScanMeta& meta : metas) {
        // A size above 1 means a record already follows the bracket, so no comma leads the list;
        // no records give "[]".
        if (body.size() > 1) body += ',';
        body += engine::serialize_saved_scan_meta(meta);
    }
    body += ']';
    return protocol_response(200, kTypeJson, std::move(body));
}

ProtocolResponse json_error_object(std::uint16_t status, const Json& object) {
    // Error texts are built from lossy UTF-8, but a message is never lost:
    // undecodable bytes are replaced rather than dropping the whole body.
    return protocol_response(status, kTypeJsonError, object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

ProtocolResponse json_error(std::uint16_t status, std::string_view message) {
    return json_error_object(status, Json{{"error", std::string(message)}});
}

ProtocolResponse not_found() { return protocol_response(404, kTypeText, "Not Found"); }

}  // namespace quarno::gui
