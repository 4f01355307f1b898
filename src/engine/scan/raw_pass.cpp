#include "engine/scan/raw_pass.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "carve/end_finder.hpp"
#include "carve/text_run.hpp"
#include "engine/scan/base_matching.hpp"
#include "engine/scan/block_scans.hpp"
#include "engine/scan/boot_sectors.hpp"
#include "engine/scan/scan_closure.hpp"
#include "engine/scan/scan_progress.hpp"
#include "fs/exfat/exfat.hpp"
#include "fs/ntfs/ntfs.hpp"

namespace quarno::engine {
namespace {

// A carve is measured through at most this much of the source: enough to tell
// files apart by size, without reading far for every hit.
constexpr std::uint64_t kCarveWindow = 2 << 20;

using Entries = std::vector<fs::RecoveredEntry>;

struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
        if (thread.joinable()) thread.join();
    }
};

// The analysis of one run's blocks, on the engine thread.
class BlockAnalyser {
public:
    BlockAnalyser(EngineState& state, const RawPassInput& input)
        : state_(state), job_(*input.job), source_(*input.source), filter_(input.filter), cancel_(*input.cancel) {}

    void analyse(const ScanChunk& chunk) {
        const ByteView examined = ByteView(chunk.data).first(static_cast<std::size_t>(examined_length(chunk)));
        settle_from_boot_sectors(examined, chunk.offset);
        publish_finds(accept_raw_finds(raw_finds(ByteView(chunk.data), examined.size(), chunk.offset)));
        // Once both bases are settled there is nothing left for carving to tell.
        if (!state_.both_bases_fixed()) carve_block(chunk, examined.size());
        relabel_listed();
        std::unique_lock lock(job_.mutex);
        record_block_progress(job_, chunk.offset + examined.size(), std::chrono::steady_clock::now());
    }

private:
    void settle_from_boot_sectors(ByteView examined, std::uint64_t offset) {
        const BootSectors found = find_boot_sectors_in_pieces(examined, offset, pool_);
        if (found.ntfs) {
            move_base(state_.ntfs, found.ntfs->volume_offset);
            state_.ntfs.cluster_size = found.ntfs->cluster_size;
        }
        if (found.exfat) {
            state_.exfat.cluster_size = found.exfat->cluster_size;
            move_base(state_.exfat, found.exfat->heap_offset);
            if (!exfat_chains_ || exfat_chains_->layout() != *found.exfat) exfat_chains_.emplace(source_, *found.exfat);
        }
    }

    // Every boot sector moves the base for the finds that follow; only the
    // first correction of a guess moves the finds already listed.
    void move_base(LayerPlacement& placement, std::uint64_t new_base) {
        if (new_base != placement.base.base && !placement.base.fixed) {
            placement.fix_at(new_base);
            relabel_listed();
            return;
        }
        placement.base = PartitionBase{new_base, true};
    }

    // NTFS finds first, then exFAT ones, placed with the current bases.
    // NTFS records are 1 KiB and never cross the stride; entry sets may.
    Entries raw_finds(ByteView block, std::size_t examined, std::uint64_t offset) {
        Entries finds = ntfs_records_in_pieces(block.first(examined), offset, state_.ntfs.base.base,
                                               state_.ntfs.cluster_size, pool_);
        for (fs::exfat::ExfatSet& set :
             exfat_sets_in_pieces(block, examined, state_.exfat.base.base, state_.exfat.cluster_size, pool_)) {
            // A block dense with entry sets reads the FAT for each of them.
            if (cancel_.load(std::memory_order_relaxed)) break;
            follow_fat_chain(set);
            finds.push_back(std::move(set.entry));
        }
        return finds;
    }

    // A live file that spans several clusters and whose chain the FAT holds
    // lies where its chain says, not necessarily in one piece. Deleted files
    // have lost their chain (the FAT entries are freed); a chain that breaks
    // leaves the file as one piece from its first cluster.
    void follow_fat_chain(fs::exfat::ExfatSet& set) {
        fs::RecoveredEntry& e = set.entry;
        if (!exfat_chains_ || set.no_fat_chain || e.status != "active") return;
        const fs::exfat::ExfatLayout& layout = exfat_chains_->layout();
        // The FAT belongs to the volume the find was placed in.
        if (layout.heap_offset != state_.exfat.base.base || layout.cluster_size != state_.exfat.cluster_size) return;
        if (e.size <= layout.cluster_size || !filter_.accepts(e)) return;
        if (auto runs = exfat_chains_->runs(set.first_cluster, e.size)) {
            e.offset = runs->front().offset;
            e.runs = std::move(*runs);
        }
    }

    Entries accept_raw_finds(Entries finds) {
        Entries accepted;
        for (fs::RecoveredEntry& find : finds) {
            // Each find may read the source to confirm its place.
            if (cancel_.load(std::memory_order_relaxed)) break;
            if (accept_raw_find(find)) accepted.push_back(std::move(find));
        }
        return accepted;
    }

    bool accept_raw_find(fs::RecoveredEntry& find) {
        if (!filter_.accepts(find)) return false;
        // Past the ceiling a find costs nothing more: it is neither read
        // again nor remembered for matching.
        if (!state_.budget.has_room(fs::entry_footprint(find))) {
            state_.budget.drop();
            return false;
        }
        const bool live = find.status != "deleted";
        match_find_to_carves(state_, find);
        if (LayerPlacement* placement = state_.placement_of(find.source_layer)) {
            reanchor_entry(source_, find, placement->base);
            if (!placement->base.fixed && find.size >= kMinMatchSize)
                state_.pending_by_key[SizeKey{find.ext, find.size}].push_back(PendingFind{placement->layer, find.offset});
        }
        if (state_.listed_already(find.offset, live)) return false;
        if (!state_.budget.take(find)) return false;
        state_.note_listed(find.offset, live);
        find.id = state_.next_id++;
        return true;
    }

    // The finds listed before this block's are moved first: this block's
    // were placed with the bases as they are now.
    void publish_finds(Entries accepted) {
        relabel_listed();
        if (accepted.empty()) return;
        auto staged = stage_entries(job_, std::move(accepted));
        std::unique_lock lock(job_.mutex);
        append_entries(job_, std::move(staged));
    }

    // The due relabels over the raw finds listed so far, a slice at a time:
    // each slice's new places are worked out on copies (reading the source)
    // without the exclusive lock, and written back under a short one, so the
    // job's readers never wait for a relabel of a million finds. The caller
    // holds no lock.
    void relabel_listed() {
        const std::vector<DueRelabel> due = take_due_relabels(state_);
        if (due.empty()) return;
        constexpr std::size_t kSlice = 4096;
        for (std::size_t begin = state_.metadata_entries;; begin += kSlice) {
            Entries copies;
            {
                std::shared_lock lock(job_.mutex);
                if (begin >= job_.entries.size()) break;
                const auto first = job_.entries.begin() + static_cast<std::ptrdiff_t>(begin);
                copies.assign(first, first + static_cast<std::ptrdiff_t>(std::min(kSlice, job_.entries.size() - begin)));
            }
            const std::vector<std::size_t> moved =
                apply_due_relabels(due, state_.metadata_entries, source_, copies, begin);
            std::unique_lock lock(job_.mutex);
            // Only the moved entries are written back; the others keep what
            // marks made of them meanwhile.
            for (const std::size_t i : moved) {
                fs::RecoveredEntry& e = job_.entries[begin + i];
                e.offset = copies[i].offset;
                e.runs = std::move(copies[i].runs);
                e.status = copies[i].status;
            }
            ++job_.entries_revision;
        }
        std::shared_lock lock(job_.mutex);
        relist_offsets(state_, job_.entries);
    }

    // Carving serves only to settle bases: complete files are measured, never
    // listed.
    void carve_block(const ScanChunk& chunk, std::uint64_t examined) {
        const ByteView block = chunk.data;
        const std::uint64_t offset = chunk.offset;
        // Windows read from the block while they lie in it; a block that met
        // unreadable sectors is read again, so that they are warned as before.
        const source::ReadBytes lent = chunk.clean ? source::ReadBytes{block, offset} : source::ReadBytes{};
        const SectorTest test{block, state_.sector_step, state_.kind_mask, state_.office_only};
        const std::uint64_t sectors = (examined + state_.sector_step - 1) / state_.sector_step;
        for (const BlockHit& hit : scan_block_signatures(test, sectors, pool_)) {
            // Each hit may read up to a carve window: a block full of them
            // must still answer a stop at once.
            if (cancel_.load(std::memory_order_relaxed)) return;
            carve_at(offset + hit.position, hit.kind, lent);
        }
    }

    void carve_at(std::uint64_t at, carve::FileKind kind, const source::ReadBytes& lent) {
        if (at < state_.carve_resume_at || state_.accepted_offsets.contains(at)) return;
        const std::uint64_t left = source_.size - at;
        const std::uint64_t limit = std::min(left, kCarveWindow);
        // A text file longer than the window has a text hit at every sector,
        // and each one's walk is cut by the window (never complete) until the
        // run's end comes within reach: skip those walks, or a long text file
        // costs a window's reading per sector.
        if (kind == carve::FileKind::Txt && at >= text_run_.first && at + limit < text_run_.second) return;
        source::SourceWindow window(source_, at, limit, left > kCarveWindow);
        window.lend_store(store_);
        window.lend_chunk(lent);
        const carve::CarveEnd end = carve::find_carved_file_end(window, kind, state_.kind_mask);
        // Cut by the window: every byte up to its limit is text; find where the run ends.
        if (kind == carve::FileKind::Txt && end.status == carve::CarveStatus::Truncated)
            text_run_ = {at, carve::text_run_end(source_, at + end.length)};
        if (end.status != carve::CarveStatus::Complete || end.length == 0) return;
        state_.carve_resume_at = at + end.length;
        if (end.length < kMinMatchSize) return;
        register_carve(state_, SizeKey{std::string(carve::file_kind_name(end.kind)), end.length}, at);
    }

    EngineState& state_;
    ScanState& job_;
    const source::DeviceSource& source_;
    AcceptanceFilter filter_;
    // The FAT of the last exFAT boot sector met.
    std::optional<fs::exfat::ExfatChains> exfat_chains_;
    const std::atomic<bool>& cancel_;
    source::WindowStore store_;  // the carving windows' memory, kept between them
    // [start, end) of the last text run found longer than the window.
    std::pair<std::uint64_t, std::uint64_t> text_run_{0, 0};
    // The workers of the signature pass and of the searches for file-system
    // structures live as long as the raw pass, so a finished scan leaves no
    // thread behind.
    PiecePool pool_;
};

}  // namespace

std::uint64_t examined_length(const ScanChunk& chunk) {
    return chunk.is_last ? chunk.data.size() : std::min<std::uint64_t>(kBlockStride, chunk.data.size());
}

void run_raw_pass(EngineState& state, const RawPassInput& input) {
    auto [sender, receiver] = bounded_channel<ScanChunk>(kBlockQueue);
    auto pool = std::make_shared<BlockPool>();
    bool reader_failed = false;  // read once the reader is joined
    std::thread reader([in = ReaderInput{std::move(sender), pool, input.cancel, input.pause, input.source,
                                         input.source->size, kBlockStride},
                        &reader_failed]() mutable {
        try {
            engine_reader_thread(std::move(in));
        } catch (...) {
            // A reader that failed (out of memory) has dropped its sending end:
            // the engine sees the end of the blocks, and then this.
            reader_failed = true;
        }
    });
    // Destroyed in reverse order, however the engine leaves: the receiving
    // end closes first, so a reader waiting to send wakes with a failure,
    // and only then is the reader joined.
    const JoinOnExit join_reader{reader};
    Receiver<ScanChunk> blocks = std::move(receiver);
    // Fresh memory costs a page fault per page on first touch; the reader
    // should not pay that on the way to the next blocks.
    if (input.source->size > kBlockSize) pool->prime(1, kBlockSize);
    BlockAnalyser analyser(state, input);
    while (auto chunk = blocks.recv()) {
        if (!wait_while_paused(*input.cancel, *input.pause)) return;
        analyser.analyse(*chunk);
        pool->give_back(std::move(chunk->data));
    }
    // The blocks ended: the reader has let go of its sending end and is
    // leaving. Blocks it could not read for want of memory are the rest of
    // the source, which the scan then never saw.
    reader.join();
    if (reader_failed) throw std::bad_alloc();
}

}  // namespace quarno::engine
