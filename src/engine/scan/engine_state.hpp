#pragma once
// The scan engine's working state for one run. It lives on the engine thread
// and is shared with nobody; the job only ever sees its results.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "carve/file_kind.hpp"
#include "engine/scan/offset_set.hpp"
#include "engine/scan/partition_base.hpp"
#include "fs/entry/walk_control.hpp"

namespace quarno::engine {

inline constexpr std::string_view kNtfsLayer = "NTFS";
inline constexpr std::string_view kExfatLayer = "exFAT";

// One file system whose raw-pass finds are placed with a guessed base.
struct LayerPlacement {
    std::string_view layer;
    PartitionBase base;
    std::uint64_t cluster_size;
    // Set when the base was corrected and the finds placed with the old one
    // are still to be moved: the old base.
    std::optional<std::uint64_t> relabel_from;

    // The base becomes `new_base` and fixed; the finds listed so far are due
    // to move from the old base.
    void fix_at(std::uint64_t new_base) {
        relabel_from = base.base;
        base = PartitionBase{new_base, true};
    }
};

// A find or a carve is known by its extension (a kind's name for carves) and
// its exact size; equal keys suggest the same file.
struct SizeKey {
    std::string ext;
    std::uint64_t size = 0;
    bool operator==(const SizeKey&) const = default;
};

struct SizeKeyHash {
    std::size_t operator()(const SizeKey& key) const noexcept {
        return std::hash<std::string>{}(key.ext) ^ (std::hash<std::uint64_t>{}(key.size) * 0x9E3779B97F4A7C15ull);
    }
};

// A raw find of at least 4 KiB met while its layer's base was a guess.
struct PendingFind {
    std::string_view layer;  // kNtfsLayer or kExfatLayer
    std::uint64_t offset = 0;
};

// Finds below this size are too common to tell one file from another by size.
inline constexpr std::uint64_t kMinMatchSize = 4096;

struct EngineState {
    carve::KindMask kind_mask = carve::kAllKinds;
    bool office_only = false;
    std::uint64_t sector_step = 512;
    std::uint64_t next_id = 1;
    OffsetSet accepted_offsets;
    // The listed offsets whose file its reader found live.
    OffsetSet live_offsets;
    // Entries before this index came from the file systems' own metadata,
    // placed by their real volume starts; only later ones were placed with a
    // guessed base and may be moved.
    std::size_t metadata_entries = 0;

    LayerPlacement ntfs{kNtfsLayer, {0x100000, false}, 4096, std::nullopt};
    LayerPlacement exfat{kExfatLayer, {0x1000000, false}, 0x20000, std::nullopt};

    std::unordered_map<SizeKey, std::vector<std::uint64_t>, SizeKeyHash> carved_by_key;
    std::unordered_map<SizeKey, std::vector<PendingFind>, SizeKeyHash> pending_by_key;
    std::uint64_t carve_resume_at = 0;
    // What the job's entries may hold in memory, both layers together.
    fs::EntryBudget budget;

    bool both_bases_fixed() const { return ntfs.base.fixed && exfat.base.fixed; }

    // `live`: the reader found the file live (before any content check
    // marked it "overwritten").
    void note_listed(std::uint64_t offset, bool live) {
        accepted_offsets.insert(offset);
        if (live) live_offsets.insert(offset);
    }

    // Whether a find is a file already listed (by the metadata layer, or met
    // again in a later block): something is listed at its offset. A deleted
    // file's clusters may since have gone to a live one, so a deleted entry
    // never hides a live find that starts where it did.
    bool listed_already(std::uint64_t offset, bool live) const {
        return accepted_offsets.contains(offset) && (!live || live_offsets.contains(offset));
    }

    // The placement of a raw find's layer, or null for any other layer.
    LayerPlacement* placement_of(std::string_view layer) {
        if (layer == kNtfsLayer) return &ntfs;
        if (layer == kExfatLayer) return &exfat;
        return nullptr;
    }
};

}  // namespace quarno::engine
