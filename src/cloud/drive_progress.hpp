#pragma once
// The progress of Drive uploads that the page shows, and the run generation
// that keeps runs apart: every start of a run (a Drive recovery job or a live
// stream) takes a new generation, and the writers of a run change the record
// only while it still belongs to them. A job that was told to stop therefore
// cannot count its last in-flight uploads into the run that replaced it, nor
// mark that run finished.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace quarno::cloud {

struct DriveUploadProgress {
    bool running = false;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::uint64_t errors = 0;
    std::string last_file;
    std::optional<std::string> last_error;
    std::string phase;
    std::uint64_t zips_done = 0;
    std::uint64_t zips_total = 0;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::uint64_t run = 0;  // generation of the run that owns the record

    mutable std::shared_mutex mutex;
};

using DriveProgressPtr = std::shared_ptr<DriveUploadProgress>;

inline constexpr const char* kPhaseZip = "Enviando lotes .zip para o Google Drive";
inline constexpr const char* kPhaseFiles = "Enviando arquivos para o Google Drive";
inline constexpr const char* kPhaseStreaming = "Streaming direto ao Google Drive";
inline constexpr const char* kPhaseDone = "Concluído";

// A recovery job's start: every counter zeroed, `total` the selection size.
std::uint64_t begin_recovery_run(DriveUploadProgress& record, std::uint64_t total, bool zip_mode);

// A live stream's start: counters zeroed, the ZIP counters kept.
std::uint64_t begin_streaming_run(DriveUploadProgress& record);

// Forgets the last run's result when the scan it belonged to is replaced (a
// new scan, a saved scan loaded): everything zeroed, `phase` empty, and a new
// generation, so a run still under way no longer writes here.
void progress_clear(DriveUploadProgress& record);

// The writes of one run; each is dropped when `run` no longer owns the record.
void progress_add_total(DriveUploadProgress& record, std::uint64_t run, std::uint64_t n);
void progress_set_zips_total(DriveUploadProgress& record, std::uint64_t run, std::uint64_t n);
void progress_sent(DriveUploadProgress& record, std::uint64_t run, std::uint64_t files, std::string last_file,
                   bool zip_done = false);
void progress_failed(DriveUploadProgress& record, std::uint64_t run, std::uint64_t files, std::string last_error);
// `running` false, and the phase "Concluído" when `done_phase`.
void progress_finish(DriveUploadProgress& record, std::uint64_t run, bool done_phase);

}  // namespace quarno::cloud
