#include "engine/extract.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "platform/output.hpp"

namespace quarno::engine {
namespace {

bool is_unsafe_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F;
}

// Windows opens these names (with any extension) as devices, in any folder:
// a file recovered as "nul.txt" would vanish there while counting as written.
bool is_reserved_device_name(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string lower = ascii_lower(stem);
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    if (std::find(kPlain.begin(), kPlain.end(), lower) != kPlain.end()) return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

// One path component made safe to join below the output folder.
std::string safe_component(std::string_view raw) {
    std::string s(raw);
    std::replace_if(s.begin(), s.end(), is_unsafe_char, '_');
    // Windows drops trailing dots and spaces, so ". ." or "..." could end up
    // meaning ".." or the folder itself; such a component keeps its length
    // but loses its dots.
    if (s.find_first_not_of(". ") == std::string::npos) std::replace(s.begin(), s.end(), '.', '_');
    if (s.empty()) s.push_back('_');
    if (is_reserved_device_name(s)) s = "_" + s;
    return s;
}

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

std::vector<std::string> recovery_path_components(const fs::RecoveredEntry& entry) {
    std::vector<std::string> parts;
    std::string_view folder = entry.folder;
    while (!folder.empty()) {
        const std::size_t slash = folder.find('/');
        const std::string_view raw = folder.substr(0, slash);
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(slash + 1);
        if (raw.empty() || raw == "." || raw == "..") continue;
        parts.push_back(safe_component(raw));
    }
    parts.push_back(safe_component(entry.name));
    return parts;
}

Result<std::filesystem::path> recover_entry_to_folder(const source::DeviceSource& source,
                                                      const fs::RecoveredEntry& entry,
                                                      const std::filesystem::path& out_dir) {
    const std::vector<std::string> parts = recovery_path_components(entry);
    std::filesystem::path folder = out_dir;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= path_from_utf8(parts[i]);
    if (auto st = platform::create_dir_all(path_to_utf8(folder)); !st) return std::unexpected(st.error());
    const std::filesystem::path target = folder / path_from_utf8(parts.back());

    // A file already complete from an earlier recovery is left alone.
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) {
        const std::uintmax_t length = std::filesystem::file_size(target, ec);
        if (!ec && length == entry.size) return target;
    }

    auto out = platform::OutputFile::create(path_to_utf8(target), kRecoverChunkBytes);
    if (!out) return std::unexpected(out.error());
    if (entry.runs.empty()) {
        if (auto st = copy_run(source, fs::ByteRun{entry.offset, entry.size}, *out); !st)
            return std::unexpected(st.error());
    } else {
        for (const fs::ByteRun& run : entry.runs)
            if (auto st = copy_run(source, run, *out); !st) return std::unexpected(st.error());
    }
    if (auto st = out->flush(); !st) return std::unexpected(st.error());
    return target;
}

}  // namespace quarno::engine
