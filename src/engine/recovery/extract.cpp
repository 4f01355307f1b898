#include "engine/recovery/extract.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "engine/recovery/folder_recovery.hpp"

namespace quarno::engine {
namespace {

Status copy_run(const source::DeviceSource& source, const fs::ByteRun& run, platform::OutputFile& out) {
    std::uint64_t copied = 0;
    while (copied < run.length) {
        const std::uint64_t want = std::min(kRecoverChunkBytes, run.length - copied);
        // read_at gives nothing only at or past the source's end (bad sectors
        // come back as zeros), and then the rest of this run does not exist.
        const source::ReadResult got = source::read_at(source, run.offset + copied, want);
        if (got.bytes.empty()) break;
        if (auto st = out.write(std::span<const std::uint8_t>(got.bytes)); !st) return st;
        copied += got.bytes.size();
    }
    return {};
}

}  // namespace

EntryLength entry_length(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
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
        const std::uint64_t take = std::min<std::uint64_t>(run.length, wanted - out.size());
        const source::ReadResult got = source::read_at(source, run.offset, take);
        out.insert(out.end(), got.bytes.begin(), got.bytes.end());
    }
    return out;
}

Status write_entry_bytes(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                         platform::OutputFile& out) {
    if (entry.runs.empty()) {
        if (auto st = copy_run(source, fs::ByteRun{entry.offset, entry.size}, out); !st) return st;
    } else {
        for (const fs::ByteRun& run : entry.runs)
            if (auto st = copy_run(source, run, out); !st) return st;
    }
    return out.flush();
}

Result<std::filesystem::path> recover_entry_to_folder(const source::DeviceSource& source,
                                                      const fs::RecoveredEntry& entry,
                                                      const std::filesystem::path& out_dir) {
    return FolderRecovery(out_dir).recover(source, entry);
}

}  // namespace quarno::engine
