/*
 * Sends recovered entries to a remote drive, either from a fixed list or live while a scan is
 * still finding them. The list goes through a small pool of workers, file by file or in ZIP
 * batches; the live route looks at the scan in rounds and sends what is new through the same pool.
 * Success marks the entries on the scan and counts them as sent, while failure is logged and
 * counted as an error. Both counts go into the run's own tally and, under the run's number, into
 * the shared progress record.
 */
#include "cloud/upload_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "account/mail_texts.hpp"
#include "account/notifications.hpp"
#include "account/settings_files.hpp"
#include "cloud/drive_upload.hpp"
#include "cloud/google_auth.hpp"
#include "cloud/rclone_upload.hpp"
#include "cloud/upload_runs.hpp"
#include "cloud/zip_plan.hpp"
#include "cloud/zip_upload.hpp"
#include "engine/scan/scan_job.hpp"
#include "fs/entry/entry_lists.hpp"
#include "applog/app_log.hpp"

namespace quarno::cloud {
namespace {

// The pause between two looks at the scan. An entry found just after a look waits this long, plus
// whatever the uploads of the round in hand take.
constexpr auto kLiveRound = std::chrono::milliseconds(1200);

// A run's own flag, or the program closing.
bool stopped(const engine::SharedFlag& flag) { return (flag && flag->load()) || upload_runs().stopping(); }

// What one run counts for itself: the log lines and mails at its end speak of
// this run even when a newer run has taken the shared record over.
struct RunTally {
    // Atomic because the pool's workers add to these counters at the same time. This one counts
    // files in ZIP mode too, where a batch adds the number of files its archive carried.
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> zips_done{0};
};

// Only an empty id becomes nullopt; the word "root" passes through unchanged here, while the live
// route tests for it itself.
std::optional<std::string> optional_root(const std::string& root) {
    return root.empty() ? std::nullopt : std::optional(root);
}

// Called only once an upload has succeeded. The entries come as pointers so that a caller can mark
// part of a batch without copying it, and a job without a scan has nothing to mark.
void mark_recovered(const engine::ScanStatePtr& scan, const std::vector<const fs::RecoveredEntry*>& entries) {
    if (!scan) return;
    std::vector<std::uint64_t> ids;
    ids.reserve(entries.size());
    for (const auto* e : entries) ids.push_back(e->id);
    engine::mark_entries_recovered(*scan, ids, applog::clock_hhmm());
}

// The token of one upload: Drive's current one, renewed once if Drive
// refuses it, so a token revoked in the middle of a run fails no upload.
Result<DriveToken> upload_token(const AuthStatePtr& auth) {
    // Asked for at each upload, not once per run, so a long run doesn't hang on the token it began
    // with. The callback below keeps its own copy of the pointer, since it may be called long
    // after this function has returned.
    auto token = google_access_token(*auth);
    if (!token) return std::unexpected(std::move(token.error()));
    return DriveToken(std::move(*token),
                      [auth](const std::string& refused) { return renew_google_token(*auth, refused); });
}

// What the uploads of one recovery job share: the Drive cache, or the names
// of the remote's folders on the rclone route.
struct RunCaches {
    DriveUploadCache drive;
    RcloneNames rclone;
};

void upload_file_job(const DriveUploadJob& job, RunCaches& caches, RunTally& tally, const fs::RecoveredEntry& entry) {
    // A file skipped here counts neither as sent nor as failed. A run of 100 stopped after 30
    // successes and 2 failures therefore ends with "30/100 enviados (2 erros)".
    if (stopped(job.cancel)) return;
    DriveUploadCache& cache = caches.drive;
    Status done = [&]() -> Status {
        // This route returns before a token is asked for, so it works without a Google login.
        if (!job.use_drive_api)
            return drive_upload_rclone(job.source, entry, job.rclone_remote, job.root_id, job.rclone_config, job.by_ext,
                                       caches.rclone);
        auto token = upload_token(job.auth);
        if (!token) return std::unexpected(std::move(token.error()));
        return upload_drive_file(job.source, entry, *token, optional_root(job.root_id), job.by_ext, cache);
    }();
    if (done) {
        mark_recovered(job.scan, {&entry});
        ++tally.sent;
        progress_sent(*job.progress, job.run, 1, entry.name);
        return;
    }
    applog::app_log(fmt::format("Drive erro ({}): {}", entry.name, done.error().message()));
    ++tally.errors;
    progress_failed(*job.progress, job.run, 1, entry.name + ": " + done.error().message());
}

void upload_zip_batch_job(const DriveUploadJob& job, DriveUploadCache& cache, RunTally& tally, const ZipBatch& batch) {
    if (stopped(job.cancel)) return;
    Result<ZipBatchResult> result = [&]() -> Result<ZipBatchResult> {
        auto token = upload_token(job.auth);
        if (!token) return std::unexpected(std::move(token.error()));
        return upload_drive_zip_batches(job.source, batch.entries, batch.key, batch.number, *token,
                                        optional_root(job.root_id), job.by_ext, cache);
    }();
    if (result) {
        // The files the batch could not carry failed, each with its reason;
        // only what the archive holds is marked.
        std::vector<const fs::RecoveredEntry*> marks;
        // Matched by id rather than by name, since two recovered files can bear the same name.
        for (const auto& e : batch.entries)
            if (std::none_of(result->left_out.begin(), result->left_out.end(),
                             [&](const LeftOut& out) { return out.id == e.id; }))
                marks.push_back(&e);
        for (const auto& out : result->left_out) {
            applog::app_log(fmt::format("Drive lote ZIP erro ({} #{:03}): {}: {}", batch.key, batch.number, out.name,
                                        out.reason));
            ++tally.errors;
            progress_failed(*job.progress, job.run, 1, out.name + ": " + out.reason);
        }
        // Nothing was archived: the loop above has already counted the failures, and the batch
        // must not count as a finished ZIP.
        if (result->files == 0) return;
        mark_recovered(job.scan, marks);
        tally.sent += result->files;
        ++tally.zips_done;
        progress_sent(*job.progress, job.run, result->files, fmt::format("{} ({} arquivos)", result->name, result->files),
                      true);
        return;
    }
    const auto& message = result.error().message();
    applog::app_log(fmt::format("Drive lote ZIP erro ({} #{:03}): {}", batch.key, batch.number, message));
    // A batch that fails as a whole fails for each of its files: 40 entries add 40 errors but give
    // one log line and one progress message.
    tally.errors += batch.entries.size();
    progress_failed(*job.progress, job.run, batch.entries.size(),
                    fmt::format("{}_lote_{:03}.zip: {}", batch.key, batch.number, message));
}


}  // namespace

// Calls the task once for each index below count, on at most `workers` threads including the
// caller. The shared counter hands out the indexes, so a slow task holds up only its own worker.
// With 5 tasks and 3 workers, two threads are started and the caller makes the third; with no
// tasks, none is started.
void run_on_pool(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) task(i);
    };
    // The caller is one of the workers.
    std::vector<std::thread> threads;
    try {
        for (unsigned w = 1; w < workers && w < count; ++w) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Whatever could not get a thread is done here, in turn.
    }
    work();
    // Joining before returning is what lets tasks capture the caller's locals by reference. It is
    // also required by std::thread, whose destructor ends the program if the thread is still
    // joinable.
    for (auto& t : threads) t.join();
}

void drive_upload_thread(DriveUploadJob job) {
    const auto ticket = upload_runs().enter();
    RunCaches caches;
    DriveUploadCache& cache = caches.drive;
    RunTally tally;
    const std::uint64_t total = job.entries.size();
    // ZIP batches exist only on the API route; with rclone the files go one by one even when the
    // job asks for batches.
    const bool zip_mode = job.use_drive_api && job.zip_batch;
    if (zip_mode) {
        const auto batches = plan_zip_batches(job.entries);
        applog::app_log(fmt::format("API /api/recover-drive modo ZIP: {} lote(s)", batches.size()));
        progress_set_zips_total(*job.progress, job.run, batches.size());
        run_on_pool(batches.size(), kZipWorkers,
                    [&](std::size_t i) { upload_zip_batch_job(job, cache, tally, batches[i]); });
        applog::app_log(fmt::format(
            "API /api/recover-drive modo ZIP concluido: {}/{} lote(s) enviado(s), {}/{} arquivo(s) ({} erro(s))",
            tally.zips_done.load(), batches.size(), tally.sent.load(), total, tally.errors.load()));
        if (const auto session = account::load_auth_session()) {
            const auto mail = account::drive_zip_mail(session->name, tally.zips_done, tally.sent, total, tally.errors);
            account::spawn_notification_mail(session->email, mail.subject, mail.body);
        }
    } else {
        run_on_pool(job.entries.size(), kDirectWorkers,
                    [&](std::size_t i) { upload_file_job(job, caches, tally, job.entries[i]); });
    }
    progress_finish(*job.progress, job.run, true);
    applog::app_log(fmt::format("API /api/recover-drive finalizado: {}/{} enviados ({} erros)", tally.sent.load(), total,
                             tally.errors.load()));
    if (!zip_mode) {
        // ZIP mode has sent its own mail above, so a run sends one at most, and none without a
        // stored session.
        if (const auto session = account::load_auth_session()) {
            const auto mail = account::drive_direct_mail(session->name, tally.sent, total, tally.errors);
            account::spawn_notification_mail(session->email, mail.subject, mail.body);
        }
    }
}

void start_drive_streaming(engine::ScanStatePtr scan, AuthStatePtr auth, DriveProgressPtr progress,
                           engine::SharedFlag cancel, std::string root_id) {
    // The run's number is taken before the thread exists, so that the failure branch below can
    // close the same run.
    const auto run = begin_streaming_run(*progress);
    applog::app_log(fmt::format("Drive streaming ao vivo iniciado (root={}, {} workers)", root_id, kLiveWorkers));
    try {
        // `progress` is copied while the other pointers are moved, because the catch branch still
        // needs it if the thread can't be started.
        std::thread(drive_streaming_thread, std::move(scan), std::move(auth), progress, std::move(cancel),
                    std::move(root_id), run)
            .detach();
    } catch (const std::system_error& e) {
        progress_finish(*progress, run, false);
        applog::app_log(std::string("Drive streaming ao vivo não iniciado: ") + e.what());
    }
}

void drive_streaming_thread(engine::ScanStatePtr scan, AuthStatePtr auth, DriveProgressPtr progress,
                            engine::SharedFlag cancel, std::string root_id, std::uint64_t run) {
    const auto ticket = upload_runs().enter();
    std::unordered_set<std::uint64_t> taken;
    DriveUploadCache cache;
    RunTally tally;
    std::uint64_t total = 0;
    // Both an empty id and "root" mean that no particular folder is given.
    const auto root = root_id.empty() || root_id == "root" ? std::nullopt : std::optional(root_id);
    for (;;) {
        std::vector<fs::RecoveredEntry> fresh;
        source::SourcePtr source;
        std::string status;
        {
            // Entries, source and status are read under one lock, so they belong to the same
            // moment. The entries are copied out, which lets the uploads run without holding up
            // the scan.
            std::shared_lock lock(scan->mutex);
            fresh = fs::select_unsent_entries(scan->entries, taken);
            source = scan->source;
            status = scan->status;
        }
        // While the scan has no source yet, the entries stay out of `taken` and out of the total,
        // and are left for a later round.
        if (!fresh.empty() && source) {
            // Recorded before the outcome is known, so a failed file is reported once and not
            // tried again by the next round.
            for (const auto& e : fresh) taken.insert(e.id);
            total += fresh.size();
            progress_add_total(*progress, run, fresh.size());
            run_on_pool(fresh.size(), kLiveWorkers, [&](std::size_t i) {
                const auto& entry = fresh[i];
                Status done = [&]() -> Status {
                    auto token = upload_token(auth);
                    if (!token) return std::unexpected(std::move(token.error()));
                    return upload_drive_file(source, entry, *token, root, true, cache);
                }();
                if (done) {
                    mark_recovered(scan, {&entry});
                    ++tally.sent;
                    progress_sent(*progress, run, 1, entry.name);
                } else {
                    applog::app_log(fmt::format("Drive ao vivo erro ({}): {}", entry.name, done.error().message()));
                    ++tally.errors;
                    progress_failed(*progress, run, 1, entry.name + ": " + done.error().message());
                }
            });
        }
        if (stopped(cancel)) break;
        // A scan that has ended is not enough to stop: the round must also have found nothing new.
        // If it ends with 3 fresh entries, they are sent first and the next look, finding none,
        // leaves the loop. A paused scan keeps it going, since it may resume.
        if (fresh.empty() && status != engine::kStatusRunning && status != engine::kStatusPaused) break;
        std::this_thread::sleep_for(kLiveRound);
    }
    progress_finish(*progress, run, false);
    applog::app_log(fmt::format("Drive streaming ao vivo finalizado: {}/{} ({} erros)", tally.sent.load(), total,
                             tally.errors.load()));
}

}  // namespace quarno::cloud
