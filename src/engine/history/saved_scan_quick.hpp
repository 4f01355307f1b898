#pragma once
// The quick pass over a saved-scan file: a reader of exactly the form the
// history writes (compact, keys in field order, plain unsigned numbers),
// some ten times faster than a general JSON parser. Whatever it meets outside
// that form (another key order, spaces, a fraction, a malformed record, a
// syntax error) ends it with "not read", and the
// caller reads the file again with the general reader (saved_scan_stream),
// which accepts every other valid form and gives the errors. So a file it
// reads is always one the general reader accepts, with the same values.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/history/saved_scan_stream.hpp"

namespace quarno::engine {

// Where the quick pass takes its bytes: fills up to `capacity` bytes and
// gives how many it wrote, 0 at the end. A read error is the caller's to
// keep: the pass sees it as the end.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// The summary, its entries handed to `sink` (when given) as they are read;
// nothing when the file is not in the writer's own form. A pass that ends in
// nothing may already have handed over entries.
std::optional<SavedScanMeta> quick_read_saved_scan(const ByteSource& bytes, std::uint64_t file_bytes,
                                                   SavedScanSink* sink);

// The same over text in memory.
std::optional<SavedScanMeta> quick_read_saved_scan_text(std::string_view text, SavedScanSink* sink);

}  // namespace quarno::engine
