#pragma once
// Settling a guessed partition base by size: a raw find and a complete carve
// with the same extension and the same exact size are taken to be one file,
// so the carve's offset tells where the find's partition really starts.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/scan/engine_state.hpp"
#include "fs/entry/entry_list.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::engine {

// The base under which a find placed at `found` (with `base`) would lie at
// `carved`: base + (carved − found), when that is not negative and is a
// multiple of 512 (volumes start on sector boundaries).
std::optional<std::uint64_t> matched_base(std::uint64_t base, std::uint64_t carved, std::uint64_t found);

// A raw find met while its layer's base is a guess: the first earlier carve
// of the same key that gives a usable base fixes it, and the find moves onto
// the carve (runs included). Finds of other layers are left alone.
void match_find_to_carves(EngineState& state, fs::RecoveredEntry& find);

// A complete carve of at least 4 KiB at absolute offset `at`: remembered for
// later finds while a base is still a guess, and matched against the finds
// that were waiting for it.
void register_carve(EngineState& state, const SizeKey& key, std::uint64_t at);

// One corrected base whose finds, placed with the old one, are due to move.
struct DueRelabel {
    std::string_view layer;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const DueRelabel&) const = default;
};

// The relabels due (NTFS first, then exFAT); taking them clears the marks.
std::vector<DueRelabel> take_due_relabels(EngineState& state);

// Applies `due` to `slice`, the job's entries from index `first` on (a whole
// list, or one slice of it at a time): each entry a relabel moves goes to its
// new place and is checked there. Only raw-pass finds move: the entries
// before `metadata_entries` were read from a volume's own metadata and
// already sit at their real places. Gives the positions in `slice` of the
// entries that moved, for a caller that works on copies to write back.
std::vector<std::size_t> apply_due_relabels(std::span<const DueRelabel> due, std::size_t metadata_entries,
                                            const source::DeviceSource& source, std::span<fs::RecoveredEntry> slice,
                                            std::size_t first);

// Makes the set of listed offsets hold exactly where the listed entries now
// lie, after some of them moved: a later find of the same file, placed with
// the corrected base, is then recognised as already listed.
void relist_offsets(EngineState& state, fs::EntryView entries);

}  // namespace quarno::engine
