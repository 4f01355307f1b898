#pragma once
// Reading a saved-scan file as it streams by, without the whole file in
// memory and without its JSON tree: a scan of a million files is some 250 MB
// of text and would be ten times that as a tree. The summary is kept; each
// entry is read on its own, checked, and handed on (or dropped, when only the
// summary is wanted).
//
// A file in the writer's own form is read by the quick pass
// (saved_scan_quick.hpp); any other is read again by a general JSON reader
// that accepts and refuses exactly the files that deserialize_saved_scan
// does, with the same error texts: a syntax error anywhere wins over a
// malformed record, and of malformed records the first in the file is told.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "engine/history/saved_scan_json.hpp"

namespace quarno::engine {

// What the pass hands over, in file order. Entries may arrive before the
// summary (the keys of the file may come in any order), and a pass that ends
// in an error may already have handed over entries: the caller keeps nothing
// of a failed pass.
class SavedScanSink {
public:
    virtual ~SavedScanSink() = default;
    virtual void meta(const SavedScanMeta&) {}
    // Called when the list of entries opens; `file_bytes` bounds how many
    // entries can follow (0 when not known).
    virtual void entries_begin(std::uint64_t /*file_bytes*/) {}
    virtual void entry(fs::RecoveredEntry&&) {}
    // The pass starts over from the file's beginning: forget what was handed
    // over so far.
    virtual void restart() {}
};

// The summary of the saved scan in `path`, its entries handed to `sink` (none
// when null). Fails with the file's read error or the reader's error.
Result<SavedScanMeta> stream_saved_scan(const std::filesystem::path& path, SavedScanSink* sink);

// The same over text already in memory.
Result<SavedScanMeta> stream_saved_scan_text(std::string_view text, SavedScanSink* sink);

// The general reader alone, without the quick pass first.
Result<SavedScanMeta> general_read_saved_scan_text(std::string_view text, SavedScanSink* sink);

}  // namespace quarno::engine
