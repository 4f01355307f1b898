// Recovery to a folder and the CSV report.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "core/paths.hpp"
#include "engine/recovery/extract.hpp"
#include "engine/recovery/folder_recovery.hpp"
#include "engine/scan/scan_job.hpp"
#include "engine/scan/scan_notifier.hpp"
#include "fs/entry/entry_lists.hpp"
#include "gui/api/endpoint_groups.hpp"
#include "gui/api/preview.hpp"
#include "gui/api/recover_ids.hpp"
#include "gui/api/report_csv.hpp"
#include "applog/app_log.hpp"
#include "platform/output.hpp"

namespace quarno::gui {
namespace {

// The title asks for another disk because writing to the disk being recovered can overwrite the
// data still to be read from it.
inline constexpr std::string_view kFolderTitle = "Escolha a pasta de destino (use OUTRO disco)";
inline constexpr std::string_view kReportTitle = "Salvar Relatório Quarno (CSV)";
inline constexpr std::string_view kReportName = "relatorio_quarno.csv";

// Also the answer when services_of gives nothing: the folder or file path is then empty, just as
// after a dismissed dialog.
ProtocolResponse cancelled() { return json_ok(Json{{"cancelled", true}}); }

// Holds either the `all` flag or a set of ids; with `all` set, the ids are not looked at.
struct Selection {
    bool all = false;
    std::unordered_set<std::uint64_t> ids;

    bool wants(const fs::RecoveredEntry& e) const {
        // "All" passes over carving finds and overwritten files, while an entry named by its id is
        // taken whatever its layer or status.
        if (all) return e.source_layer != fs::kCarvingLayer && e.status != "overwritten";
        return ids.contains(e.id);
    }
};

// Each chosen entry lands in exactly one of the three counts, and written_ids holds as many ids as
// `recovered` counts. The two texts keep only the first case of their kind.
struct RecoveryOutcome {
    std::uint64_t recovered = 0;
    std::uint64_t failed = 0;
    std::uint64_t incomplete = 0;  // written as far as the source could give them; not recovered
    std::vector<std::uint64_t> written_ids;
    std::string first_error;       // "<name>: <system message>"
    std::string first_incomplete;  // "<name>: Arquivo incompleto na origem: só N de M bytes puderam ser lidos"
};

// Writes the chosen entries of the job, under its shared lock.
RecoveryOutcome recover_selection(const engine::ScanState& job, const Selection& selection, const std::string& folder) {
    RecoveryOutcome outcome;
    std::shared_lock job_lock(job.mutex);
    // The handler checked the source earlier but let go of its locks while the dialog was open, so
    // it is looked at again here. Without a source the outcome stays all zero.
    if (!job.source) return outcome;
    engine::FolderRecovery run(path_from_utf8(folder));
    for (const fs::RecoveredEntry& e : job.entries) {
        if (!selection.wants(e)) continue;
        const engine::EntryLength length = engine::entry_length(*job.source, e);
        if (auto path = run.recover(*job.source, e)) {
            // A written file is not yet a recovered one: when the source could give only part of
            // it, its id stays out of written_ids and the entry is not marked as recovered.
            if (length.complete()) {
                ++outcome.recovered;
                outcome.written_ids.push_back(e.id);
            } else if (outcome.incomplete++ == 0) {
                outcome.first_incomplete = e.name + ": " + engine::incomplete_entry_text(length);
            }
        } else {
            // The count is compared before it grows, so with three failures `failed` ends at 3 and
            // the text is still that of the first.
            if (outcome.failed++ == 0) outcome.first_error = e.name + ": " + path.error().message();
        }
    }
    return outcome;
}

// The answer for a job whose disk is not connected (a saved scan of a disk
// that is not plugged in): every chosen file fails, for that reason.
std::optional<ProtocolResponse> disk_missing_answer(GuiState& state, const Selection& selection) {
    // The desktop state is locked before the job, the same order as in the other handlers. Both
    // locks end on return, so neither is held when the folder dialog opens.
    std::shared_lock lock(state.mutex);
    if (!state.scan) return std::nullopt;
    std::shared_lock job_lock(state.scan->mutex);
    if (state.scan->source) return std::nullopt;
    // Counts with the same wants() that recover_selection uses, so an id that matches no entry is
    // not counted as a failure.
    const auto failed = static_cast<std::uint64_t>(std::count_if(
        state.scan->entries.begin(), state.scan->entries.end(), [&](const fs::RecoveredEntry& e) { return selection.wants(e); }));
    const std::string reason = disk_not_connected_text(state.scan->device_path);
    applog::app_log("API /api/recover: " + std::to_string(failed) + " arquivo(s) não puderam ser salvos (" + reason + ")");
    Json body{{"error", "Nenhum arquivo recuperado: " + std::to_string(failed) + " arquivo(s) com falha. " + reason},
              {"failed", failed},
              {"recovered", 0}};
    return json_error_object(400, body);
}

ProtocolResponse handle_recover(const ProtocolRequest& request, const QueryMap& query, GuiState& state) {
    Selection selection;
    const auto ids_value = query_value(query, "ids");
    std::size_t asked = 0;
    // Only the exact text "all" selects everything; "ALL" would be read as a list of ids, yield
    // none and be answered with not found.
    if (ids_value && *ids_value == "all") {
        selection.all = true;
    } else {
        // An `ids` key in the query wins over the body even when its value is empty.
        const std::vector<std::uint64_t> ids =
            ids_value ? parse_recover_ids(*ids_value) : parse_recover_body(request.body);
        if (ids.empty()) return not_found();
        // Taken before the set drops duplicates: "5,5,9" is logged as 3 files but selects 2.
        asked = ids.size();
        selection.ids.insert(ids.begin(), ids.end());
    }
    applog::app_log(std::string("API /api/recover mode=") +
            (selection.all ? std::string("ALL") : std::to_string(asked) + " arquivo(s)"));

    // Nothing can be read from a disk that is not there: say so before a
    // folder is asked for.
    if (auto refused = disk_missing_answer(state, selection)) return std::move(*refused);

    // No lock is held while the user chooses: handle_scan needs state.mutex exclusively and would
    // wait as long as the dialog stayed open.
    const auto services = services_of(state);
    const std::optional<std::string> folder = services ? services->choose_folder(kFolderTitle) : std::nullopt;
    if (!folder) return cancelled();

    // Held until the answer is built, so state.scan cannot be replaced between copying the files
    // and marking them.
    std::shared_lock lock(state.mutex);
    RecoveryOutcome outcome;
    if (state.scan) {
        outcome = recover_selection(*state.scan, selection, *folder);
        // recover_selection has released its shared lock on the job by now. Only files written
        // whole are marked.
        if (!outcome.written_ids.empty()) engine::mark_entries_recovered(*state.scan, outcome.written_ids, applog::clock_hhmm());
    }
    if (outcome.failed > 0)
        applog::app_log("API /api/recover: " + std::to_string(outcome.failed) + " arquivo(s) não puderam ser salvos (" +
                outcome.first_error + ")");
    if (outcome.incomplete > 0)
        applog::app_log("API /api/recover: " + std::to_string(outcome.incomplete) +
                        " arquivo(s) incompleto(s) na origem, salvo(s) só em parte (" + outcome.first_incomplete + ")");
    applog::app_log("API /api/recover concluído: " + std::to_string(outcome.recovered) + " salvos em " + *folder);
    engine::notify_local_recovery(engine::LocalRecoveryNotice{outcome.recovered, *folder});
    // Failures still give an ok answer. With 7 whole files, 2 failed and 1 cut short, it carries
    // recovered 7, failed 2 and incomplete 1, with a reason for each of the last two.
    Json answer{{"output_dir", *folder}, {"recovered", outcome.recovered}, {"failed", outcome.failed}};
    if (outcome.failed > 0) answer["failed_reason"] = outcome.first_error;  // the first failure, "<name>: <why>"
    // Files kept only in part are neither recovered nor failed: the page
    // says how many, and why, beside the count of whole ones.
    if (outcome.incomplete > 0) {
        answer["incomplete"] = outcome.incomplete;
        answer["incomplete_reason"] = outcome.first_incomplete;
    }
    return json_ok(answer);
}

ProtocolResponse handle_report_export(const ProtocolRequest&, const QueryMap&, GuiState& state) {
    const auto services = services_of(state);
    const std::optional<std::string> path =
        services ? services->choose_save_file(kReportTitle, kReportName) : std::nullopt;
    // Comes before the check for a scan, so a dismissed dialog is answered as cancelled even when
    // no scan is loaded.
    if (!path) return cancelled();

    std::shared_lock lock(state.mutex);
    if (!state.scan) return protocol_response(400, kTypeJsonError, R"({"error":"Nenhum scan carregado."})");
    std::shared_lock job_lock(state.scan->mutex);
    // The whole text is built first because OutputFile::create is given its size.
    const ReportCsv report = build_report_csv(state.scan->entries);
    // Create, write and flush share one error path: the first to fail ends the lambda, and its
    // system message becomes the 500 answer.
    Status written = [&]() -> Status {
        auto out = platform::OutputFile::create(*path, report.text.size());
        if (!out) return std::unexpected(out.error());
        if (auto st = out->write(std::string_view(report.text)); !st) return st;
        return out->flush();
    }();
    if (!written) return json_error(500, written.error().message());
    applog::app_log("Relatório CSV exportado: " + *path + " (" + std::to_string(report.lines) + " linhas)");
    return json_ok(Json{{"count", report.lines}, {"ok", true}, {"path", *path}});
}

}  // namespace

// Call once per table: add aborts the process when a path is already taken.
void register_recover_endpoints(RouteTable& routes) {
    routes.add("/api/recover", handle_recover);
    routes.add("/api/report/export", handle_report_export);
}

}  // namespace quarno::gui
