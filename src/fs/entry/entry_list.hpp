#pragma once
// The list a scan job keeps its found files in, and the views its readers
// take of it (see chunked_list.hpp).
#include <cstddef>

#include "fs/entry/chunked_list.hpp"
#include "fs/entry/recovered_entry.hpp"

namespace quarno::fs {

// 4096 records a chunk: 576 KiB at 144 bytes a record, small beside a list
// of millions, large enough that the chunk index stays a few hundred
// pointers long.
inline constexpr std::size_t kEntryChunkShift = 12;

using EntryList = ChunkedList<RecoveredEntry, kEntryChunkShift>;
// What readers of a list of entries take: a job's list, a vector or a span.
using EntryView = ChunkedView<const RecoveredEntry, kEntryChunkShift>;

}  // namespace quarno::fs
