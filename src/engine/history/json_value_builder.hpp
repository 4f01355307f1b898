#pragma once
// Builds one JSON value from parse events, keeping every key/value pair of
// its objects, repeats included and in document order (as
// fs::parse_json_keeping_duplicates does, so the record readers can still
// refuse a key given twice). A streaming reader of a large document hands it
// the events of one value at a time (one entry of a saved scan, say) and
// takes the value when complete() turns true: the document never exists
// whole as a tree.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarno::engine {

class JsonValueBuilder {
public:
    using Json = nlohmann::ordered_json;

    void value(Json v);  // a scalar
    void start_object();
    void key(std::string k);
    void start_array();
    void end_container();  // of an object or an array

    // A whole value has been built (a scalar, or a container closed again).
    bool complete() const { return started_ && open_.empty(); }
    // The value, leaving the builder empty for the next one.
    Json take();

private:
    Json* place();

    Json root_;
    bool started_ = false;
    // Only the innermost open container grows, so the pointers to the outer
    // ones stay valid while their vectors are left alone.
    std::vector<Json*> open_;
    std::string key_;
};

}  // namespace quarno::engine
