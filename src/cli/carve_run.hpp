#pragma once
// The command-line recovery: a reader thread feeds overlapping 4 MiB chunks,
// with the signatures found in them, through a channel of a few chunks (see
// chunk_reader.hpp), having queued their hits for measuring ahead of need by
// worker threads (see measure_ahead.hpp); the calling thread accepts and
// numbers the files in offset order as each chunk arrives; writer threads copy
// the accepted files out (see carved_writer.hpp) and the calling thread
// reports them in that same order.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "carve/end_finder.hpp"
#include "cli/carve_chunk.hpp"
#include "cli/chunk_reader.hpp"
#include "cli/measure_ahead.hpp"
#include "cli/options.hpp"
#include "core/channel.hpp"
#include "core/endian.hpp"
#include "core/error.hpp"
#include "platform/output.hpp"
#include "source/device_source.hpp"
#include "source/source_window.hpp"

namespace quarno::cli {

Result<CliScanSummary> scan_carve_to_folder(source::SourcePtr source, const CliScanOptions& options,
                                            const ScanProgress& on_progress);

// Appends `length` bytes of the source from `offset` on to `out`: copied by
// the system where it can, else read (unreadable sectors as zeros) and written.
Status copy_source_range(const source::DeviceSource& src, std::uint64_t offset, std::uint64_t length,
                         platform::OutputFile& out);

// Writes the first `length` bytes of the window (never past its limit): what
// the prefix holds, then direct reads of 1 MiB that are not kept.
Status copy_carved_file(const source::SourceWindow& window, std::uint64_t length, platform::OutputFile& out);

}  // namespace quarno::cli
