// The Google sign-in start and client settings, the Drive folder picker and
// folder creation, and the start of a Drive recovery job.
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "account/settings_files.hpp"
#include "cloud/drive_folders.hpp"
#include "cloud/google_auth.hpp"
#include "cloud/rclone_upload.hpp"
#include "cloud/upload_jobs.hpp"
#include "core/text.hpp"
#include "engine/history/config_dir.hpp"
#include "fs/entry/entry_lists.hpp"
#include "gui/api/auto_scan.hpp"
#include "gui/api/endpoint_groups.hpp"
#include "applog/app_log.hpp"

namespace quarno::gui {
namespace {

constexpr std::string_view kDefaultRcloneRemote = "samsungdrive";

// Missing and empty parameters give the same result here; optional_value below keeps the two
// apart.
std::string value_or_empty(const QueryMap& query, std::string_view key) {
    return std::string(query_value(query, key).value_or(""));
}

std::optional<std::string> optional_value(const QueryMap& query, std::string_view key) {
    const auto v = query_value(query, key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Lets an empty parameter such as "remote=" fall back to its default exactly as a missing one
// does.
std::optional<std::string> non_empty_or_none(const std::optional<std::string>& value) {
    return value && !value->empty() ? value : std::nullopt;
}

std::string default_rclone_config_path() { return utf8_lossy((engine::config_dir() / "rclone.conf").string()); }

// Copies the shared handle and releases the state lock on return, so callers lock the sign-in
// record without holding the state. start_drive_streaming below locks the state first and the
// record second; code holding the record's lock must therefore not wait for the state's.
std::shared_ptr<AuthState> auth_of(const GuiState& state) {
    std::shared_lock lock(state.mutex);
    return state.auth;
}

ProtocolResponse auth_config(const ProtocolRequest&, const QueryMap& query, GuiState&) {
    const auto id = value_or_empty(query, "client_id");
    const auto secret = value_or_empty(query, "client_secret");
    // Values made only of blanks are refused too, and the pair is saved without its surrounding
    // blanks.
    if (trim(id).empty() || trim(secret).empty()) return json_error(400, "Client ID e Client Secret obrigatórios");
    if (auto saved = account::save_oauth_client({std::string(trim(id)), std::string(trim(secret))}); !saved)
        return json_error(500, saved.error().message());
    return json_ok(Json{{"ok", true}});
}

// Starts the sign-in on a detached thread and answers at once. The answer only says that it was
// started; a thread that cannot be created leaves its reason in auth->error, not in the response.
ProtocolResponse auth_login(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    const bool drive_only = query_value(query, "mode") == "drive";
    const auto auth = auth_of(state);
    {
        std::unique_lock lock(auth->mutex);
        // The flag is tested and set under one exclusive lock, so two requests arriving together
        // cannot both start a thread. The later one gets the same answer as the first.
        if (auth->logging_in) return json_ok(Json{{"started", true}});
        auth->logging_in = true;
        auth->error.reset();
    }
    applog::app_log(std::string("API /api/auth/login iniciado (drive_only=") + (drive_only ? "true" : "false") + ")");
    try {
        // The thread receives its own copy of the shared handle, which keeps the record alive
        // after this request has ended.
        std::thread(cloud::oauth_login_thread, auth, drive_only).detach();
    } catch (const std::system_error& e) {
        // Without its thread the sign-in cannot run; the flag must not stay set.
        std::unique_lock lock(auth->mutex);
        auth->logging_in = false;
        auth->error = std::string("Falha ao iniciar o login Google: ") + e.what();
    }
    return json_ok(Json{{"started", true}});
}

// A valid Drive token for the folder endpoints, renewed (and saved) under the
// sign-in record's lock when needed.
Result<std::string> drive_token(GuiState& state, std::string_view not_connected) {
    const auto auth = auth_of(state);
    std::unique_lock lock(auth->mutex);
    // A separate Drive session wins over the login session, and a login from another provider is
    // never used for Drive. The exclusive lock stays held during the call, so a second request
    // waits and then sees the session as the first one left it.
    if (auth->drive_session) return cloud::fresh_drive_session(*auth->drive_session);
    if (auth->session && auth->session->provider == "google") return cloud::fresh_login_session(*auth->session);
    return fail(std::string(not_connected));
}

ProtocolResponse drive_folders(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    auto token = drive_token(state, "Conecte seu Google Drive para navegar nas pastas.");
    if (!token) return json_error(401, token.error().message());
    auto list = cloud::list_drive_folders(*token, optional_value(query, "parent"), optional_value(query, "q"));
    if (!list) return json_error(500, list.error().message());
    // The folder value is written out as text and parsed again, which gives a Json value whatever
    // type the cloud code uses.
    return json_ok(Json{{"folders", Json::parse(cloud::drive_folders_to_value(list->folders).dump())},
                        {"root_id", list->root_id}});
}

ProtocolResponse drive_mkdir(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    auto token = drive_token(state, "Conecte seu Google Drive primeiro.");
    if (!token) return json_error(401, token.error().message());
    // A missing name arrives as an empty string, while a missing parent stays absent.
    auto made = cloud::make_drive_folder(*token, value_or_empty(query, "name"), optional_value(query, "parent"));
    if (!made) return json_error(400, made.error().message());
    return json_ok(OrderedJson{{"id", made->id}, {"name", made->name}});
}

// Pieces that are not numbers are skipped and repeats collapse: "3,x,3,7" gives the set of 3 and
// 7.
std::unordered_set<std::uint64_t> parse_id_list(std::string_view text) {
    std::unordered_set<std::uint64_t> ids;
    for (const auto piece : split_commas(text))
        if (const auto id = parse_u64(piece)) ids.insert(*id);
    return ids;
}

// Collects the chosen entries and the disk source under shared locks, checks that there is
// somewhere to send them, opens a progress run, replaces the cancel flag and hands everything to a
// detached upload thread. The checks come before the run and the flag are touched, so a refused
// request disturbs no work in progress.
ProtocolResponse recover_drive(const ProtocolRequest&, const QueryMap& query, GuiState& state) {
    const auto ids_value = query_value(query, "ids");
    const bool all = ids_value == "all";
    // For "all" the set stays empty and the flag alone carries the choice.
    const auto ids = ids_value && !all ? parse_id_list(*ids_value) : std::unordered_set<std::uint64_t>{};
    const auto remote = non_empty_or_none(optional_value(query, "remote")).value_or(std::string(kDefaultRcloneRemote));
    const auto root_id = value_or_empty(query, "root_id");
    // The two switches have opposite defaults: by_ext is on unless it is exactly "0", zip_batch is
    // off unless it is exactly "1".
    const bool by_ext = query_value(query, "by_ext") != "0";
    const bool zip_batch = query_value(query, "zip_batch") == "1";
    const auto config = non_empty_or_none(optional_value(query, "cfg")).value_or(default_rclone_config_path());

    cloud::DriveUploadJob job;
    {
        std::shared_lock lock(state.mutex);
        job.progress = state.drive_progress;
        job.auth = state.auth;
        if (!state.scan) return json_error(400, "Nenhum scan ativo");
        // The state lock is taken before the job's, the same order as in the file list and the
        // previews. Entries and source are read under one hold of the job's lock, so they belong
        // to the same scan.
        std::shared_lock scan_lock(state.scan->mutex);
        job.entries = fs::select_for_drive_recovery(state.scan->entries, all, ids);
        job.source = state.scan->source;
    }
    if (!job.source) return json_error(400, "Dispositivo indisponível");
    {
        // Taken only after the state and job locks are released, so the upload route is chosen
        // without blocking the scan.
        std::shared_lock lock(job.auth->mutex);
        job.use_drive_api = cloud::has_drive_token(*job.auth);
    }
    // Without a Google token the files go through rclone, which needs its
    // remote; with neither, nothing would arrive anywhere.
    if (!job.use_drive_api) {
        if (auto ok = cloud::check_rclone_target(remote, config); !ok) return json_error(400, ok.error().message());
        if (!cloud::rclone_remote_configured(remote, config)) {
            applog::app_log("API /api/recover-drive ERRO: Google Drive não conectado");
            return json_error(401, cloud::kDriveNotConnected);
        }
    }
    const auto total = job.entries.size();
    applog::app_log("API /api/recover-drive: " + std::to_string(total) + " arquivo(s) -> " + remote + ": (root " + root_id + ")");
    // Zipping is announced to the progress record only when the Drive API carries the files; on
    // the rclone route the run is opened without it.
    job.run = cloud::begin_recovery_run(*job.progress, total, zip_batch && job.use_drive_api);
    {
        std::shared_lock lock(state.mutex);
        job.scan = state.scan;
    }
    {
        std::unique_lock lock(state.mutex);
        // Raising the old flag asks the work that holds it to stop. A new flag is then installed,
        // because sharing the raised one would cancel this upload as well.
        if (state.cancel) state.cancel->store(true);
        state.cancel = new_flag();
        job.cancel = state.cancel;
    }
    job.root_id = root_id;
    job.rclone_remote = remote;
    job.rclone_config = config;
    job.zip_batch = zip_batch;
    job.by_ext = by_ext;
    // Copied out before the job is moved into the thread: if the thread cannot start, the handler
    // below still needs both, and the moved job can no longer supply them.
    const auto progress = job.progress;
    const auto run = job.run;
    try {
        std::thread(cloud::drive_upload_thread, std::move(job)).detach();
    } catch (const std::system_error& e) {
        // The run is already open here, so the failure is recorded and the run closed; otherwise
        // it would stay unfinished with no thread to end it.
        cloud::progress_failed(*progress, run, 0, std::string("Falha ao iniciar o envio: ") + e.what());
        cloud::progress_finish(*progress, run, true);
    }
    return json_ok(Json{{"started", true}, {"total", total}});
}

}  // namespace

void register_drive_endpoints(RouteTable& routes) {
    routes.add("/api/auth/config", auth_config);
    routes.add("/api/auth/login", auth_login);
    routes.add("/api/drive/folders", drive_folders);
    routes.add("/api/drive/mkdir", drive_mkdir);
    routes.add("/api/recover-drive", recover_drive);
}

// Live upload of a new job's finds; called with the desktop state's exclusive
// lock held, so the job, the flag and the records are the ones just installed.
bool start_drive_streaming(GuiState& state, const engine::ScanStatePtr& job, const std::string& folder_id) {
    bool connected = false;
    {
        // This scope drops the record's lock before the upload is started below.
        std::shared_lock lock(state.auth->mutex);
        connected = cloud::has_drive_token(*state.auth);
    }
    if (!connected) {
        applog::app_log("Drive streaming ao vivo não iniciado: Google Drive não conectado");
        // Folder id and name are cleared together, so the state never keeps a name without its
        // target. The false result tells start_auto_scan that the scan goes on alone.
        state.auto_drive_root.reset();
        state.auto_drive_name.reset();
        return false;
    }
    cloud::start_drive_streaming(job, state.auth, state.drive_progress, state.cancel, folder_id);
    return true;
}

}  // namespace quarno::gui
