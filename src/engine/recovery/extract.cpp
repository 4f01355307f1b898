/*
 * Turns an entry's record into bytes from the source, joining its runs or, without runs, reading
 * one stretch at its offset. Previews take a capped buffer from read_entry_bytes; copies stream
 * through visit_entry_bytes, which write_entry_bytes joins to an output file. Neither path reports
 * a source that ends early, so a caller that needs the whole file asks whole_entry_length first.
 */
#include "engine/recovery/extract.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "engine/recovery/folder_recovery.hpp"

namespace quarno::engine {

EntryLength entry_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    // The start is tested first because the subtraction would wrap for a run beyond the end. With
    // a source of 1000 bytes, a run at 900 of length 300 holds 100, and one at 1200 holds 0.
    const auto held = [&](std::uint64_t start, std::uint64_t len) {
        return start >= source.size ? 0 : std::min(len, source.size - start);
    };
    if (entry.runs.empty()) return {entry.size, held(entry.offset, entry.size)};
    EntryLength length;
    for (const fs::ByteRun& run : entry.runs) {
        length.whole += run.length;
        length.readable += held(run.offset, run.length);
    }
    return length;
}

std::string incomplete_entry_text(const EntryLength& length) {
    return std::string(kIncompleteEntry) + ": só " + std::to_string(length.readable) + " de " +
           std::to_string(length.whole) + " bytes puderam ser lidos";
}

Result<std::uint64_t> whole_entry_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    const EntryLength length = entry_length(source, entry);
    if (!length.complete()) return fail(incomplete_entry_text(length));
    return length.whole;
}

std::vector<std::uint8_t> read_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                                           std::uint64_t cap) {
    const std::uint64_t wanted = std::min(entry.size, cap);
    if (entry.runs.empty()) return source::read_at(source, entry.offset, wanted).bytes;
    std::vector<std::uint8_t> out;
    // A record from a damaged disk or a saved scan may claim any size; what
    // can come back is bounded by the source too.
    out.reserve(static_cast<std::size_t>(std::min(wanted, source.size)));
    for (const fs::ByteRun& run : entry.runs) {
        if (out.size() >= wanted) break;
        // The last run is cut to what is still wanted: for 5000 bytes over two runs of 4096, the
        // takes are 4096 and 904.
        const std::uint64_t take = std::min<std::uint64_t>(run.length, wanted - out.size());
        const source::ReadResult got = source::read_at(source, run.offset, take);
        out.insert(out.end(), got.bytes.begin(), got.bytes.end());
    }
    return out;
}

Status visit_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                         const std::function<Status(std::span<const std::uint8_t>)>& sink) {
    std::vector<std::uint8_t> buffer;
    const auto visit_run = [&](const fs::ByteRun& run) -> Status {
        for (std::uint64_t done = 0; done < run.length;) {
            // The last piece shrinks to the rest of the run, so no byte after it reaches the sink.
            buffer.resize(static_cast<std::size_t>(std::min(kRecoverChunkBytes, run.length - done)));
            // read_at gives nothing only at or past the source's end (bad
            // sectors come back as zeros), and then the rest of this run does
            // not exist.
            const source::ReadInto got = source::read_at_into(source, run.offset + done, buffer);
            if (got.bytes == 0) break;
            if (auto st = sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got.bytes))); !st)
                return st;
            // Moves on by what was read, not by what was asked, so a short read continues where it
            // stopped.
            done += got.bytes;
        }
        return {};
    };
    // An entry of size 0 without runs never calls the sink and succeeds.
    if (entry.runs.empty()) return visit_run(fs::ByteRun{entry.offset, entry.size});
    for (const fs::ByteRun& run : entry.runs)
        if (auto st = visit_run(run); !st) return st;
    return {};
}

Status write_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                         platform::OutputFile& out) {
    if (auto st = visit_entry_bytes(source, entry, [&](std::span<const std::uint8_t> piece) { return out.write(piece); });
        !st)
        return st;
    // Bytes may still sit in the write buffer, so a write error can first show here.
    return out.flush();
}

Result<std::filesystem::path> recover_entry_to_folder(const source::DeviceSource& source,
                                                      const fs::RecoveredEntry& entry,
                                                      const std::filesystem::path& out_dir) {
    // Made for this call alone, it remembers no names written by earlier calls, so a matching file
    // already in the folder can be taken as this entry's copy.
    return FolderRecovery(out_dir).recover(source, entry);
}

}  // namespace quarno::engine
