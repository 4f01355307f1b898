#include "engine/scan/scan_engine.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "engine/scan/metadata_layer.hpp"
#include "engine/scan/raw_pass.hpp"
#include "engine/history/saved_scans.hpp"
#include "engine/scan/scan_notifier.hpp"
#include "core/log.hpp"
#include "fs/entry/entry_lists.hpp"

namespace quarno::engine {
namespace {

void record_open_failure(ScanState& job, const std::string& open_path, const Error& error) {
    std::unique_lock lock(job.mutex);
    job.status = kStatusError;
    job.error = "Erro ao abrir " + open_path + ": " + error.message() + " (discos físicos exigem sudo)";
}

void record_opened(ScanState& job, const source::SourcePtr& source) {
    std::unique_lock lock(job.mutex);
    job.total_bytes = source->size;
    job.source = source;
    job.message = kPhaseMetadata;
}

void run_raw_pass_phase(EngineState& state, const EngineInput& input, const source::SourcePtr& source,
                        const AcceptanceFilter& filter) {
    {
        std::unique_lock lock(input.job->mutex);
        input.job->message = kPhaseRawPass;
    }
    const KindChoice kinds = choose_kinds(input.exts);
    state.kind_mask = kinds.mask;
    state.office_only = kinds.office_only;
    run_raw_pass(state, RawPassInput{input.job.get(), source, filter, input.cancel, input.pause});
}

ScanDoneNotice done_notice(const ScanFields& job) {
    const auto recoverable = std::count_if(job.entries.begin(), job.entries.end(), [](const fs::RecoveredEntry& e) {
        return e.source_layer != fs::kCarvingLayer && e.status != "overwritten";
    });
    return ScanDoneNotice{job.device_path, job.entries.size(), static_cast<std::uint64_t>(recoverable),
                          job.elapsed_secs, job.speed_mb_s};
}

// What the list lacks, when memory would not hold all of it: the files the
// ceiling left out, or, when memory ran out before the scan's end, nothing
// that can be counted.
struct Shortfall {
    std::uint64_t dropped = 0;
    bool out_of_memory = false;

    bool any() const { return dropped > 0 || out_of_memory; }
    std::optional<std::uint64_t> files() const {
        return out_of_memory ? std::nullopt : std::optional<std::uint64_t>(dropped);
    }
};

// One line for the whole scan, however many entries the ceiling cost.
void report_shortfall(const fs::EntryBudget& budget, const Shortfall& shortfall) {
    if (!shortfall.any()) return;
    if (budget.dropped() > 0)
        log::target("quarno::engine")
            ->warn("{} entries left out: the scan's entries reached their memory ceiling ({} MiB)", budget.dropped(),
                   budget.ceiling() >> 20);
    notify_entries_left_out(EntriesLeftOutNotice{shortfall.files()});
}

// The final state, visible at once; the saved scan is written afterwards.
void record_end(ScanState& job, bool stopped, const Shortfall& shortfall) {
    std::unique_lock lock(job.mutex);
    const auto ran = std::chrono::steady_clock::now() - job.started_at;
    job.elapsed_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(ran).count(), 0));
    job.eta_secs = 0;
    if (stopped) {
        job.message = kPhaseCancelled;
        job.status = kStatusCancelled;
    } else {
        // A scan that ran out of memory did not cover the rest of the
        // source, and says so with the bytes it reached.
        if (!shortfall.out_of_memory) job.scanned_bytes = job.total_bytes;
        job.message = kPhaseDone;
        job.status = kStatusDone;
    }
    if (shortfall.any()) {
        job.incomplete_note = entries_left_out_text(shortfall.files());
        job.message = job.message + " — " + *job.incomplete_note;
    }
    job.saving = true;
}

void finish_scan(ScanState& job, bool stopped, const Shortfall& shortfall) {
    record_end(job, stopped, shortfall);
    // The saved scan of millions of entries takes a while to write: under the
    // shared lock, the page's readers go on while it is written (the engine
    // is the job's only appender and has finished).
    std::optional<ScanDoneNotice> notice;
    {
        std::shared_lock lock(job.mutex);
        // A scan whose save fails is simply missing from the history; its
        // state is final either way, and nobody may wait for it for ever.
        try {
            static_cast<void>(history_save(job));
        } catch (const std::bad_alloc&) {
            log::target("quarno::engine")->error("out of memory: the scan could not be saved");
        }
        if (!stopped) notice = done_notice(job);
    }
    {
        std::unique_lock lock(job.mutex);
        job.saving = false;
    }
    if (notice) notify_scan_done(std::move(*notice));
}

}  // namespace

KindChoice choose_kinds(const ExtSelection& exts) {
    if (!exts) return {};
    carve::KindMask mask = 0;
    for (const carve::FileKind kind : carve::kinds_from_exts({exts->begin(), exts->end()})) mask |= carve::kind_bit(kind);
    if (mask == 0) return {};
    const bool office = carve::mask_has(mask, carve::FileKind::Docx) || carve::mask_has(mask, carve::FileKind::Xlsx);
    return KindChoice{mask, !carve::mask_has(mask, carve::FileKind::Zip) && office};
}

void run_scan(const EngineInput& input) {
    ScanState& job = *input.job;
    const std::string open_path = device_open_path(input.device_path);
    auto opened = source::open_source(open_path);
    if (!opened) {
        record_open_failure(job, open_path, opened.error());
        return;
    }
    const source::SourcePtr source = std::move(*opened);
    record_opened(job, source);

    EngineState state;
    if (input.entry_ceiling != 0) state.budget = fs::EntryBudget(input.entry_ceiling);
    state.sector_step = std::max<std::uint64_t>(source->sector_size, 512);
    const AcceptanceFilter filter{&input.exts, input.ignore_sys};
    // Whatever the source describes, running out of memory ends the scan
    // where it happened: the job keeps and saves what it had found, and says
    // that its list is incomplete.
    Shortfall shortfall;
    try {
        list_metadata_layer(state, job, *source, filter, *input.cancel, *input.pause);
        if (source->size > 0 && input.include_carving && !input.cancel->load(std::memory_order_relaxed))
            run_raw_pass_phase(state, input, source, filter);
    } catch (const std::bad_alloc&) {
        log::target("quarno::engine")->error("out of memory: the scan ends with the entries found so far");
        shortfall.out_of_memory = true;
    }
    shortfall.dropped = state.budget.dropped();
    report_shortfall(state.budget, shortfall);
    finish_scan(job, input.cancel->load(std::memory_order_relaxed), shortfall);
}

}  // namespace quarno::engine
