/*
 * Turns a stream of parse events into one JSON value. Each scalar or container start claims its
 * slot through place(), which fills the container on top of the open_ stack, or the root when none
 * is open. Inside an object, key() must come before each value or container start.
 */
#include "engine/history/json_value_builder.hpp"

#include <utility>

namespace quarno::engine {

using Json = JsonValueBuilder::Json;

Json* JsonValueBuilder::place() {
    started_ = true;
    if (open_.empty()) return &root_;
    Json* top = open_.back();
    if (top->is_array()) {
        top->push_back(nullptr);
        return &top->back();
    }
    // Appended, not looked up: a repeated key stays a member of its own.
    auto& members = static_cast<Json::object_t::Container&>(*top->get_ptr<Json::object_t*>());
    members.emplace_back(std::move(key_), nullptr);
    return &members.back().second;
}

void JsonValueBuilder::value(Json v) { *place() = std::move(v); }

void JsonValueBuilder::start_object() {
    Json* slot = place();
    *slot = Json::object();
    open_.push_back(slot);
}

void JsonValueBuilder::key(std::string k) { key_ = std::move(k); }

void JsonValueBuilder::start_array() {
    Json* slot = place();
    *slot = Json::array();
    open_.push_back(slot);
}

void JsonValueBuilder::end_container() {
    if (!open_.empty()) open_.pop_back();
}

Json JsonValueBuilder::take() {
    started_ = false;
    // These pointers lead into root_, so they must not outlive the value moved out below.
    open_.clear();
    return std::exchange(root_, Json());
}

}  // namespace quarno::engine
