#include "cloud/drive_folders.hpp"

#include "cloud/google_settings.hpp"
#include "cloud/names.hpp"
#include "core/text.hpp"
#include "outside/percent.hpp"

namespace quarno::cloud {
namespace {

constexpr int kMaxListingPages = 200;

bool is_blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

const std::string kFolderClause = std::string("mimeType='") + kFolderMime + "'";

bool same_name_ascii_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

DriveRequest drive_request(const std::string& token, std::vector<std::string> args, const std::string& url) {
    DriveRequest request;
    request.args = google_settings().curl_limits();
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.args.push_back(url);
    request.secrets.push_back({"header", "Authorization: Bearer " + token});
    return request;
}

std::vector<DriveFolder> folders_of_answer(const nlohmann::json& answer) {
    std::vector<DriveFolder> out;
    if (!answer.is_object()) return out;
    const auto files = answer.find("files");
    if (files == answer.end() || !files->is_array()) return out;
    for (const auto& f : *files) {
        if (!f.is_object()) continue;
        const auto id = f.find("id");
        const auto name = f.find("name");
        if (id == f.end() || name == f.end() || !id->is_string() || !name->is_string()) continue;
        out.push_back({id->get<std::string>(), name->get<std::string>()});
    }
    return out;
}

Result<DriveFolderList> list_drive_folders(const std::string& token, const std::optional<std::string>& parent,
                                           const std::optional<std::string>& search) {
    const std::string parent_id = is_blank(parent) ? "root" : *parent;
    const std::string query =
        !is_blank(search)
            ? kFolderClause + " and name contains '" + drive_query_literal(*search) + "' and trashed=false"
            : kFolderClause + " and '" + drive_query_literal(parent_id) + "' in parents and trashed=false";
    const auto url = google_settings().files_url() + "?q=" + outside::percent_encode(query) +
                     "&orderBy=name&fields=files(id,name)&pageSize=100&includeItemsFromAllDrives=true"
                     "&supportsAllDrives=true";
    const auto request = drive_request(token, {}, url);
    auto answer = outside::run_curl_json(request.args, request.secrets);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return DriveFolderList{"root", folders_of_answer(*answer)};
}

nlohmann::ordered_json drive_folders_to_value(const std::vector<DriveFolder>& folders) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& f : folders) out.push_back({{"id", f.id}, {"name", f.name}});
    return out;
}

Result<std::string> ensure_drive_folder(const std::string& token, const std::string& name,
                                        const std::optional<std::string>& parent) {
    const std::string query =
        parent ? kFolderClause + " and '" + drive_query_literal(*parent) + "' in parents and trashed=false"
               : kFolderClause + " and name='" + drive_query_literal(name) + "' and trashed=false";
    const auto settings = google_settings();
    const auto find = drive_request(
        token, {}, settings.files_url() + "?q=" + outside::percent_encode(query) + "&fields=files(id,name)&pageSize=100");
    auto found = outside::run_curl_json(find.args, find.secrets);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const auto& folder : folders_of_answer(*found))
        if (same_name_ascii_case(folder.name, name)) return folder.id;

    // The body is built by the JSON writer, so a name with quotes or
    // backslashes stays one name; bytes that are not UTF-8 are replaced.
    nlohmann::ordered_json body = {{"mimeType", kFolderMime}, {"name", name}};
    if (parent) body["parents"] = nlohmann::ordered_json::array({*parent});
    const auto create = drive_request(
        token,
        {"-X", "POST", "-H", "Content-Type: application/json; charset=UTF-8", "-d",
         body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)},
        settings.files_url() + "?fields=id");
    auto created = outside::run_curl_json(create.args, create.secrets);
    if (!created) return std::unexpected(std::move(created.error()));
    if (created->is_object()) {
        const auto id = created->find("id");
        if (id != created->end() && id->is_string()) return id->get<std::string>();
    }
    return fail("Falha ao criar pasta no Google Drive");
}

Result<DriveFolder> make_drive_folder(const std::string& token, const std::string& name,
                                      const std::optional<std::string>& parent) {
    const std::string trimmed(trim(name));
    if (trimmed.empty()) return fail("Informe o nome da pasta.");
    const std::string parent_id = is_blank(parent) ? "root" : *parent;
    auto id = ensure_drive_folder(token, trimmed, parent_id);
    if (!id) return std::unexpected(std::move(id.error()));
    return DriveFolder{std::move(*id), trimmed};
}

std::optional<std::string> add_listing_page(const nlohmann::json& answer, DriveListing& listing) {
    if (!answer.is_object()) return std::nullopt;
    const auto files = answer.find("files");
    if (files != answer.end() && files->is_array()) {
        for (const auto& f : *files) {
            if (!f.is_object()) continue;
            const auto id = f.find("id");
            const auto name = f.find("name");
            if (id == f.end() || name == f.end() || !id->is_string() || !name->is_string()) continue;
            const auto size = f.find("size");
            listing[name->get<std::string>()] = DriveFileRef{
                id->get<std::string>(),
                size != f.end() && size->is_string() ? parse_drive_size(size->get<std::string>()) : kUnknownDriveSize};
        }
    }
    const auto next = answer.find("nextPageToken");
    if (next != answer.end() && next->is_string() && !next->get<std::string>().empty()) return next->get<std::string>();
    return std::nullopt;
}

void list_drive_folder_files(const std::string& token, const std::string& folder_id, DriveUploadCache& cache) {
    {
        std::lock_guard lock(cache.listings_lock);
        if (cache.listings.contains(folder_id)) return;
    }
    std::lock_guard create(cache.create_lock);
    {
        std::lock_guard lock(cache.listings_lock);
        if (cache.listings.contains(folder_id)) return;
    }
    const std::string query = "'" + drive_query_literal(folder_id) + "' in parents and trashed=false";
    const std::string base = google_settings().files_url() + "?q=" + outside::percent_encode(query) +
                             "&fields=nextPageToken,files(id,name,size)&pageSize=1000"
                             "&includeItemsFromAllDrives=true&supportsAllDrives=true";
    DriveListing listing;
    std::optional<std::string> page_token;
    for (int page = 0; page < kMaxListingPages; ++page) {
        const auto url = page_token ? base + "&pageToken=" + outside::percent_encode(*page_token) : base;
        const auto request = drive_request(token, {}, url);
        const auto answer = outside::run_curl_json(request.args, request.secrets);
        if (!answer) break;
        page_token = add_listing_page(*answer, listing);
        if (!page_token) break;
    }
    std::lock_guard lock(cache.listings_lock);
    cache.listings.emplace(folder_id, std::move(listing));
}

}  // namespace quarno::cloud
