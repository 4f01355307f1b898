#include "engine/recovery/folder_recovery.hpp"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "engine/recovery/extract.hpp"
#include "engine/recovery/recovery_names.hpp"
#include "platform/output.hpp"

namespace quarno::engine {
namespace {

namespace stdfs = std::filesystem;

// Far more names than one folder ever needs; the bound only keeps a folder
// that refuses every name from spinning forever.
constexpr std::uint64_t kMaxNumber = 1'000'000;

Error no_free_name(const stdfs::path& where) {
    return Error("Nenhum nome livre para " + path_to_utf8(where));
}

}  // namespace

FolderRecovery::FolderRecovery(stdfs::path out_dir) : out_dir_(std::move(out_dir)) {}

Result<stdfs::path> FolderRecovery::subfolder(const stdfs::path& parent, const std::string& part) {
    for (std::uint64_t n = 1; n <= kMaxNumber; ++n) {
        const stdfs::path candidate = parent / path_from_utf8(numbered_name(part, n, false));
        std::error_code ec;
        const stdfs::file_status st = stdfs::symlink_status(candidate, ec);
        if (st.type() == stdfs::file_type::directory) return candidate;
        if (st.type() != stdfs::file_type::not_found) continue;  // a file or link holds the name
        if (auto made = platform::create_dir_all(path_to_utf8(candidate)); made) {
            if (stdfs::symlink_status(candidate, ec).type() == stdfs::file_type::directory) return candidate;
        } else if (stdfs::symlink_status(candidate, ec).type() == stdfs::file_type::not_found) {
            return std::unexpected(made.error());
        }
        // Someone else took the name meanwhile: the next one is tried.
    }
    return std::unexpected(no_free_name(parent / path_from_utf8(part)));
}

Result<stdfs::path> FolderRecovery::folder_for(const std::vector<std::string>& parts) {
    if (!out_dir_made_) {
        if (auto st = platform::create_dir_all(path_to_utf8(out_dir_)); !st) return std::unexpected(st.error());
        out_dir_made_ = true;
    }
    stdfs::path folder = out_dir_;
    std::string key;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        key += '/';
        key += parts[i];
        if (const auto known = folders_.find(key); known != folders_.end()) {
            folder = known->second;
            continue;
        }
        auto placed = subfolder(folder, parts[i]);
        if (!placed) return placed;
        folder = *placed;
        folders_.emplace(key, folder);
    }
    return folder;
}

namespace {

stdfs::path case_key(const stdfs::path& target) {
    return target.parent_path() / path_from_utf8(ascii_lower(path_to_utf8(target.filename())));
}

// The file's bytes against the entry's readable bytes.
bool same_bytes(const stdfs::path& file, const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::vector<char> held;
    const Status same = visit_entry_bytes(source, entry, [&](std::span<const std::uint8_t> piece) -> Status {
        held.resize(piece.size());
        if (!in.read(held.data(), static_cast<std::streamsize>(held.size())) ||
            !std::equal(piece.begin(), piece.end(), held.begin(), [](std::uint8_t a, char b) {
                return a == static_cast<std::uint8_t>(b);
            }))
            return fail("differs");
        return {};
    });
    return same && in.peek() == std::char_traits<char>::eof();
}

// Whether the regular file at `target` is an earlier recovery of the entry.
// A whole file is known by its length, as it always was. A file the source
// cannot give whole was kept as its readable part, and many cut copies end
// at the same place, so that part must match byte for byte.
bool earlier_copy(const stdfs::path& target, const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                  const EntryLength& length) {
    std::error_code ec;
    const auto size = stdfs::file_size(target, ec);
    if (ec) return false;
    if (length.complete()) return size == length.whole;
    return size == length.readable && same_bytes(target, source, entry);
}

}  // namespace

void FolderRecovery::remember_written(const stdfs::path& target) { written_[case_key(target)].push_back(target); }

bool FolderRecovery::written_here(const stdfs::path& target) const {
    const auto same_name = written_.find(case_key(target));
    if (same_name == written_.end()) return false;
    // Compared as files, not as texts: on a case-insensitive disk "Photo.jpg"
    // is the "photo.jpg" this run wrote.
    for (const stdfs::path& p : same_name->second) {
        std::error_code ec;
        if (p == target || stdfs::equivalent(p, target, ec)) return true;
    }
    return false;
}

Result<stdfs::path> FolderRecovery::recover(const source::DeviceSource& source, const fs::RecoveredEntry& entry) {
    const std::vector<std::string> parts = recovery_path_components(entry);
    auto folder = folder_for(parts);
    if (!folder) return std::unexpected(folder.error());

    const stdfs::path base = *folder / path_from_utf8(parts.back());
    const EntryLength length = entry_length(source, entry);
    NameNumbers& numbers = numbers_[base];
    const auto take = [&](std::uint64_t n, const stdfs::path& target) {
        remember_written(target);
        numbers.taken.insert(n);
        while (numbers.taken.contains(numbers.lowest_free)) numbers.taken.erase(numbers.lowest_free++);
    };
    for (std::uint64_t n = numbers.lowest_free; n <= kMaxNumber; ++n) {
        if (numbers.taken.contains(n)) continue;
        const stdfs::path target = *folder / path_from_utf8(numbered_name(parts.back(), n, true));
        auto created = platform::OutputFile::create_new(path_to_utf8(target), kRecoverChunkBytes);
        if (!created) return std::unexpected(created.error());
        if (!*created) {
            std::error_code ec;
            const bool regular = stdfs::symlink_status(target, ec).type() == stdfs::file_type::regular;
            if (regular && !written_here(target) && earlier_copy(target, source, entry, length)) {
                // From an earlier recovery; from now on it is this run's, so
                // a second entry of that size gets a name of its own.
                take(n, target);
                return target;
            }
            continue;
        }
        take(n, target);
        if (auto st = write_entry_bytes(source, entry, **created); !st) return std::unexpected(st.error());
        return target;
    }
    return std::unexpected(no_free_name(base));
}

}  // namespace quarno::engine
