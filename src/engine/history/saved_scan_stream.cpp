#include "engine/history/saved_scan_stream.hpp"

#include <array>
#include <istream>
#include <optional>
#include <streambuf>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "engine/history/json_value_builder.hpp"
#include "engine/history/saved_scan_quick.hpp"
#include "fs/entry/entry_json.hpp"
#include "platform/file.hpp"

namespace quarno::engine {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::size_t kReadChunk = 1 << 20;

// A file read in chunks through the platform layer, as a stream for the JSON
// parser. A read error ends the stream and is kept for the caller.
class FileChunks : public std::streambuf {
public:
    explicit FileChunks(const platform::FileHandle& handle) : handle_(handle), buffer_(kReadChunk) {}
    const std::optional<Error>& error() const { return error_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        auto n = platform::read_some_at(handle_, buffer_.data(), buffer_.size(), offset_);
        if (!n) {
            error_ = n.error();
            return traits_type::eof();
        }
        if (*n == 0) return traits_type::eof();
        offset_ += *n;
        setg(buffer_.data(), buffer_.data(), buffer_.data() + *n);
        return traits_type::to_int_type(*gptr());
    }

private:
    const platform::FileHandle& handle_;
    std::vector<char> buffer_;
    std::uint64_t offset_ = 0;
    std::optional<Error> error_;
};

Error invalid_type(const ojson& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", fs::json_unexpected_text(v), expected));
}

// Follows the parser's events through the file's two levels: the record
// (object or array) and its list of entries. Every other value (the summary,
// one entry, a malformed list) is built on its own with the value builder and
// read with the record readers, which is what keeps the errors the same as a
// whole-tree read; unknown keys and surplus array values are skipped unbuilt.
class SavedScanEvents : public nlohmann::json_sax<ojson> {
public:
    SavedScanEvents(SavedScanSink* sink, std::uint64_t file_bytes) : sink_(sink), file_bytes_(file_bytes) {}

    Result<SavedScanMeta> result() {
        if (syntax_error_) return std::unexpected(Error(*syntax_error_));
        if (error_) return std::unexpected(*error_);
        return std::move(meta_);
    }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t& v) override { return scalar(ojson::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override;
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        syntax_error_ = ex.what();
        return false;
    }

private:
    // What the next value at a record or list position is.
    enum class Role { Root, Meta, Entries, Entry, Skip };
    enum ScanField { kMeta, kEntries };

    Role next_role();
    bool scalar(ojson v);
    bool open(bool array);
    bool close();
    void finish_capture();
    void end_record();
    void fail(Error e) {
        if (!error_) error_ = std::move(e);
    }

    SavedScanSink* sink_;
    std::uint64_t file_bytes_;
    SavedScanMeta meta_;
    std::optional<Error> error_;
    std::optional<std::string> syntax_error_;

    int depth_ = 0;  // 0 before the record, 1 inside it, 2 inside its entries
    bool root_is_array_ = false;
    std::size_t root_values_ = 0;
    std::array<bool, 2> seen_{};
    Role pending_ = Role::Skip;  // the role of the value after a key

    std::optional<Role> capture_;  // a value being built
    JsonValueBuilder builder_;
    int skip_depth_ = 0;  // containers open inside a skipped value
};

SavedScanEvents::Role SavedScanEvents::next_role() {
    if (depth_ == 0) return Role::Root;
    // After the first malformed record only the syntax is still checked.
    if (error_) return Role::Skip;
    if (depth_ == 2) return Role::Entry;
    if (!root_is_array_) return std::exchange(pending_, Role::Skip);
    const std::size_t index = root_values_++;
    if (index == kMeta) return Role::Meta;
    if (index == kEntries) return Role::Entries;
    return Role::Skip;
}

bool SavedScanEvents::key(string_t& k) {
    if (capture_) {
        builder_.key(std::move(k));
        return true;
    }
    if (skip_depth_ > 0 || error_) return true;
    const int field = k == "meta" ? kMeta : k == "entries" ? kEntries : -1;
    if (field < 0) {
        pending_ = Role::Skip;
        return true;
    }
    if (seen_[field]) {
        fail(Error(fmt::format("duplicate field `{}`", k)));
        return true;
    }
    seen_[field] = true;
    pending_ = field == kMeta ? Role::Meta : Role::Entries;
    return true;
}

bool SavedScanEvents::scalar(ojson v) {
    if (capture_) {
        builder_.value(std::move(v));
        if (builder_.complete()) finish_capture();
        return true;
    }
    if (skip_depth_ > 0) return true;
    const Role role = next_role();
    if (role == Role::Skip) return true;
    capture_ = role;
    builder_.value(std::move(v));
    finish_capture();
    return true;
}

bool SavedScanEvents::open(bool array) {
    if (capture_) {
        array ? builder_.start_array() : builder_.start_object();
        return true;
    }
    if (skip_depth_ > 0) {
        ++skip_depth_;
        return true;
    }
    const Role role = next_role();
    if (role == Role::Root || (role == Role::Entries && array)) {
        if (role == Role::Root) root_is_array_ = array;
        if (role == Role::Entries && sink_) sink_->entries_begin(file_bytes_);
        ++depth_;
        return true;
    }
    if (role == Role::Skip) {
        skip_depth_ = 1;
        return true;
    }
    capture_ = role;
    array ? builder_.start_array() : builder_.start_object();
    return true;
}

bool SavedScanEvents::close() {
    if (capture_) {
        builder_.end_container();
        if (builder_.complete()) finish_capture();
        return true;
    }
    if (skip_depth_ > 0) {
        --skip_depth_;
        return true;
    }
    if (depth_ == 1) end_record();
    --depth_;
    return true;
}

void SavedScanEvents::finish_capture() {
    const Role role = *capture_;
    capture_.reset();
    const ojson value = builder_.take();
    std::string expected;
    switch (role) {
        case Role::Meta: {
            auto meta = saved_scan_meta_from_json(value);
            if (!meta) return fail(meta.error());
            meta_ = std::move(*meta);
            if (sink_) sink_->meta(meta_);
            return;
        }
        case Role::Entry: {
            auto entry = fs::entry_from_json(value);
            if (!entry) return fail(entry.error());
            if (sink_) sink_->entry(std::move(*entry));
            return;
        }
        case Role::Entries: return fail(invalid_type(value, "a sequence"));
        case Role::Root: write_expected_saved_scan(expected); return fail(invalid_type(value, expected));
        case Role::Skip: return;
    }
}

// The record's end: the fields it lacks, or the length of its array form.
void SavedScanEvents::end_record() {
    std::string expected;
    write_expected_saved_scan(expected);
    if (root_is_array_) {
        if (root_values_ < seen_.size())
            return fail(Error(fmt::format("invalid length {}, expected {} with 2 elements", root_values_, expected)));
        if (root_values_ > seen_.size())
            return fail(Error(fmt::format("invalid length {}, expected fewer elements in array", root_values_)));
        return;
    }
    if (!seen_[kMeta]) return fail(Error("missing field `meta`"));
    if (!seen_[kEntries]) return fail(Error("missing field `entries`"));
}

}  // namespace

Result<SavedScanMeta> general_read_saved_scan_text(std::string_view text, SavedScanSink* sink) {
    SavedScanEvents events(sink, text.size());
    ojson::sax_parse(text.begin(), text.end(), &events, nlohmann::detail::input_format_t::json, /*strict=*/true);
    return events.result();
}

Result<SavedScanMeta> stream_saved_scan_text(std::string_view text, SavedScanSink* sink) {
    if (auto meta = quick_read_saved_scan_text(text, sink)) return std::move(*meta);
    if (sink) sink->restart();
    return general_read_saved_scan_text(text, sink);
}

Result<SavedScanMeta> stream_saved_scan(const std::filesystem::path& path, SavedScanSink* sink) {
    auto handle = platform::open_read_only(path_to_utf8(path));
    if (!handle) return std::unexpected(handle.error());
    auto info = platform::file_info(*handle);
    if (!info) return std::unexpected(info.error());
    std::uint64_t offset = 0;
    // A read error ends the quick pass like the end of the file; the general
    // pass meets it again and reports it.
    const ByteSource bytes = [&](char* buffer, std::size_t capacity) -> std::size_t {
        auto n = platform::read_some_at(*handle, buffer, capacity, offset);
        if (!n) return 0;
        offset += *n;
        return *n;
    };
    if (auto meta = quick_read_saved_scan(bytes, info->size, sink)) return std::move(*meta);
    if (sink) sink->restart();

    FileChunks chunks(*handle);
    std::istream in(&chunks);
    SavedScanEvents events(sink, info->size);
    ojson::sax_parse(in, &events, nlohmann::detail::input_format_t::json, /*strict=*/true);
    if (chunks.error()) return std::unexpected(*chunks.error());
    return events.result();
}

}  // namespace quarno::engine
