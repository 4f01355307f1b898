#include "cli/carve_run.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <thread>

#include "cli/carved_writer.hpp"
#include "cli/output_guard.hpp"
#include "cli/report_csv.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/piece_pool.hpp"
#include "core/text.hpp"

namespace quarno::cli {
namespace {

using carve::CarveEnd;
using carve::CarveStatus;

constexpr std::size_t kReportBuffer = 8192;
// Writes queued or running beside the carving thread. Only a write from a
// chunk that met unreadable sectors holds that chunk (4 MiB).
constexpr std::size_t kWritesQueued = 16;
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Chunks read and tested ahead of the one being carved, their hits queued for
// measuring: on media full of files, fewer left the carving thread waiting
// for walks that had only just started (at the cost of 4 MiB each).
constexpr std::size_t kChunksAhead = 10;
// The most bytes a walk ahead of need may hold beyond the chunk it starts in;
// larger files are measured by the carving thread when their turn comes.
constexpr std::uint64_t kMeasureAheadBudget = 6 << 20;

// Threads that measure ahead: QUARNO_CARVE_THREADS when set (0 measures every
// hit on the carving thread, when its turn comes, and writes every file
// there too), else one per core but one, three at most: on media full of
// files more of them only hold more memory, since writing the files out is
// what takes the time.
unsigned measure_threads() {
    if (const char* v = std::getenv("QUARNO_CARVE_THREADS"); v != nullptr)
        if (auto n = parse_u32(v)) return std::min<std::uint32_t>(*n, 256);
    return std::min(PiecePool::default_workers(), 3u);
}

// Writer threads: one per core but one, two at least (on two cores a single
// writer was what the run waited for, with a core half idle) and four at
// most (copies into the page cache stop scaling there); none when nothing
// measures ahead either.
unsigned writer_threads(unsigned measuring) {
    return measuring == 0 ? 0 : std::min(std::max(PiecePool::default_workers(), 2u), 4u);
}

// Everything the calling thread owns while it carves.
class CarveRun {
public:
    CarveRun(const source::DeviceSource& src, const CliScanOptions& options, const OutputGuard& guard,
             platform::OutputFile report, std::uint64_t report_bytes)
        : src_(src),
          options_(options),
          guard_(guard),
          report_(std::move(report)),
          report_bytes_(report_bytes),
          step_(std::max<std::uint64_t>(src.sector_size, 512)),
          ahead_(src, {options.max_file_size, options.kind_mask, step_}, measure_threads(), kMeasureAheadBudget),
          writer_(src, guard, writer_threads(measure_threads()), kWritesQueued) {}

    // Queues the chunk's hits for measuring (on the reader's thread, before
    // the chunk waits in the channel).
    void queue_hits(const SharedChunk& chunk) { ahead_.add(chunk, chunk->hits); }

    // Carves the chunk's hits in offset order: the chunks come in the order
    // their hits were queued.
    Status carve_chunk(const SharedChunk& chunk) {
        summary_.unreadable_sectors += chunk->unreadable_sectors;
        for (const SignatureHit& hit : chunk->hits) {
            const auto m = ahead_.next(*chunk, hit, next_free_);
            if (!m) continue;
            if (auto s = carve_at(chunk->offset + hit.offset, *m, chunk); !s) return s;
        }
        position_ = chunk->offset + chunk->examined();
        return {};
    }

    std::uint64_t position() const { return position_; }
    CliScanSummary& summary() { return summary_; }
    // Waits for the queued writes and reports them.
    Status finish_writes() { return report_written(true); }
    Status finish_report() { return report_.flush(); }
    MeasureStats measure_stats() const { return ahead_.stats(); }

private:
    Status carve_at(std::uint64_t abs, const Measured& m, const SharedChunk& chunk) {
        const CarveEnd& end = m.end;
        if (end.status == CarveStatus::Invalid || end.length == 0) return {};
        const bool partial = end.status == CarveStatus::Truncated;
        if (partial && !options_.keep_partial) return {};

        summary_.unreadable_sectors += m.unreadable;
        const std::uint64_t number = summary_.files + 1;
        const std::string name = carved_file_name(number, abs, partial, end.kind);
        const std::string relative = carved_relative_path(end.kind, name);
        std::string row = report_row(number, end.kind, abs, end.length, partial, relative);
        if (options_.dry_run) {
            if (auto s = write_report_row(row); !s) return s;
        } else {
            // The row waits for its file: a file that could not be written
            // whole is never reported.
            auto path = carved_file_path(end.kind, name);
            if (!path) {
                // The files queued before this one are still reported (or
                // the first of them that failed ends the run instead).
                if (auto s = report_written(true); !s) return s;
                return std::unexpected(path.error());
            }
            rows_waiting_.push_back(std::move(row));
            // A chunk that met unreadable sectors holds them as zeros: the
            // file takes its bytes from there rather than reading them again.
            SharedChunk held = chunk->unreadable_sectors > 0 ? chunk : nullptr;
            writer_.submit({std::move(held), abs, end.length, std::move(*path), name});
            if (auto s = report_written(false); !s) return s;
        }

        summary_.files += 1;
        summary_.bytes_recovered += end.length;
        summary_.per_kind[end.kind] += 1;
        if (partial) summary_.partial += 1;
        // After a broken file only its first sector is skipped, so signatures
        // inside it still get their chance.
        next_free_ = partial ? abs + step_ : abs + end.length;
        ahead_.passed(next_free_);
        return {};
    }

    // Where a carved file goes; its kind's folder is made on first use, and
    // judged by the guard as it then stands.
    Result<std::string> carved_file_path(carve::FileKind kind, const std::string& name) {
        const auto folder = path_from_utf8(options_.output_dir) / path_from_utf8(carve::file_kind_name(kind));
        bool& made = folder_made_[static_cast<std::size_t>(kind)];
        if (!made) {
            if (auto s = platform::create_dir_all(path_to_utf8(folder)); !s) return std::unexpected(s.error());
            if (auto s = guard_.check_folder(path_to_utf8(folder)); !s) return std::unexpected(s.error());
            made = true;
        }
        return path_to_utf8(folder / path_from_utf8(name));
    }

    // Reports, in the order they were queued, the files whose writes are done
    // (all of them when `wait`), up to the first that failed: its error ends
    // the run.
    Status report_written(bool wait) {
        while (auto written = writer_.collect(wait)) {
            std::string row = std::move(rows_waiting_.front());
            rows_waiting_.pop_front();
            if (!*written) return *written;
            if (auto s = write_report_row(row); !s) return s;
        }
        return {};
    }

    // A row reaches the report whole or not at all: a write that fails part
    // way (a full disk) is cut back, so the report ends at its last whole row.
    Status write_report_row(const std::string& row) {
        auto s = report_.write(row);
        if (s) s = report_.flush();
        if (!s) {
            static_cast<void>(report_.cut_to(report_bytes_));
            return s;
        }
        report_bytes_ += row.size();
        return {};
    }

    const source::DeviceSource& src_;
    const CliScanOptions& options_;
    const OutputGuard& guard_;
    platform::OutputFile report_;
    std::uint64_t report_bytes_;  // what the report holds on disk: whole lines only
    std::uint64_t step_;
    std::uint64_t next_free_ = 0;
    std::uint64_t position_ = 0;
    CliScanSummary summary_;
    MeasureAhead ahead_;
    std::array<bool, carve::kKindCount> folder_made_{};
    std::deque<std::string> rows_waiting_;  // rows of queued writes, in order
    CarvedWriter writer_;  // last: its threads stop before the rest goes
};

void log_measure_stats(const MeasureStats& s) {
    auto logger = log::target(log::kScanTarget);
    if (logger->should_log(spdlog::level::debug))
        logger->debug("medição antecipada: {} caminhadas, {} usadas, {} desperdiçadas ({} bytes), {} deixadas, {} sob demanda",
                      s.walks, s.used, s.wasted, s.wasted_bytes, s.left_alone, s.on_demand);
}

}  // namespace

Status copy_source_range(const source::DeviceSource& src, std::uint64_t offset, std::uint64_t length,
                         platform::OutputFile& out) {
    std::uint64_t written = out.copy_from(src.handle, offset, length);
    while (written < length) {
        const auto r = source::read_at(src, offset + written, std::min<std::uint64_t>(length - written, 1 << 20));
        if (r.bytes.empty()) break;
        if (auto s = out.write(r.bytes); !s) return s;
        written += r.bytes.size();
    }
    return {};
}

Status copy_carved_file(const source::SourceWindow& window, std::uint64_t length, platform::OutputFile& out) {
    const std::uint64_t total = std::min(length, window.limit);
    const std::uint64_t from_prefix = std::min<std::uint64_t>(total, window.prefix.size());
    if (auto s = out.write(ByteView(window.prefix.data(), static_cast<std::size_t>(from_prefix))); !s) return s;
    return copy_source_range(*window.source, window.base + from_prefix, total - from_prefix, out);
}

Result<CliScanSummary> scan_carve_to_folder(source::SourcePtr source, const CliScanOptions& options,
                                            const ScanProgress& on_progress) {
    const std::uint64_t step = std::max<std::uint64_t>(source->sector_size, 512);
    const std::uint64_t end = options.max_scan_size == 0
                                  ? source->size
                                  : std::min(saturating_add(options.start_offset, options.max_scan_size), source->size);
    const std::uint64_t aligned = options.start_offset / step * step;

    const auto guard = OutputGuard::of(*source);
    if (!guard) return std::unexpected(guard.error());
    if (auto s = guard->check_run(options.output_dir); !s) return std::unexpected(s.error());
    if (auto s = platform::create_dir_all(options.output_dir); !s)
        return std::unexpected(std::move(s.error()).context("Falha ao criar o diretório de destino dos arquivos recuperados"));
    const std::string report_path = path_to_utf8(path_from_utf8(options.output_dir) / "report.csv");
    const platform::OutputVet report_vet = guard->vet_for(report_path, "O relatório");
    auto report = platform::OutputFile::create(report_path, kReportBuffer, true, &report_vet);
    if (!report) return std::unexpected(report.error());
    const std::string_view header = kReportHeader;
    if (auto s = report->write(header); !s) return std::unexpected(s.error());
    if (auto s = report->flush(); !s) {
        static_cast<void>(report->cut_to(0));
        return std::unexpected(s.error());
    }

    CarveRun run(*source, options, *guard, std::move(*report), header.size());
    auto [sender, receiver] = bounded_channel<SharedChunk>(kChunksAhead);
    std::thread reader(scan_reader_thread, source, ChunkPlan{aligned, end, step, options.kind_mask}, std::move(sender),
                       std::make_shared<ChunkBufferPool>(), [&run](const SharedChunk& c) { run.queue_hits(c); });
    // On an error the receiver is dropped first, so the reader ends at its next send.
    Status status;
    {
        Receiver<SharedChunk> rx = std::move(receiver);
        while (status) {
            auto chunk = rx.recv();
            if (!chunk) break;
            status = run.carve_chunk(*chunk);
            if (!status) break;
            on_progress(run.position());
            run.summary().bytes_scanned = run.position() - aligned;
        }
    }
    if (status) status = run.finish_writes();
    log_measure_stats(run.measure_stats());
    // With the receiver gone the reader stops at its next send, so this wait
    // is at most one chunk's read.
    reader.join();
    if (!status) {
        (void)run.finish_report();
        return std::unexpected(status.error());
    }
    if (auto s = run.finish_report(); !s) return std::unexpected(s.error());
    return run.summary();
}

}  // namespace quarno::cli
