/*
 * Finds, lists and creates Drive folders, and lists a folder's files so that uploads can compare
 * against them. The look-ups go through drive_json, and each_item reduces their answers to
 * elements with an id and a name, so malformed ones drop out in one place. Creation goes through
 * drive_call with a single attempt, and ensure_drive_folder alternates look-up and creation until
 * it has an id or an error. list_drive_folder_files fills the shared cache, holding create_lock
 * across its requests and listings_lock just for each look-up or insertion.
 */
#include "cloud/drive_folders.hpp"

#include <functional>

#include "cloud/google_settings.hpp"
#include "cloud/names.hpp"
#include "core/text.hpp"
#include "outside/percent.hpp"

namespace quarno::cloud {
namespace {

// Ends the paging loop even if Drive keeps giving page tokens; at 1000 items a page it bounds one
// listing to 200,000 items.
constexpr int kMaxListingPages = 200;

bool is_blank(const std::optional<std::string>& s) { return !s || trim(*s).empty(); }

const std::string kFolderClause = std::string("mimeType='") + kFolderMime + "'";

bool same_name_ascii_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Only the query is encoded here. `rest` is appended as it stands, so it must begin with "&" and
// already be fit for a URL.
std::string query_url(const std::string& query, const std::string& rest) {
    return google_settings().files_url() + "?q=" + outside::percent_encode(query) + rest;
}

// The first folder of the answer whose name is `name`, ASCII case ignored.
std::optional<std::string> matching_folder(const nlohmann::json& answer, const std::string& name) {
    for (const auto& folder : folders_of_answer(answer))
        if (same_name_ascii_case(folder.name, name)) return folder.id;
    return std::nullopt;
}

// Has three outcomes: the new folder's id, an error that ends the search, or an empty optional
// that tells ensure_drive_folder to look again. `round` is the caller's count, which takes the
// place of drive_call's own retries.
Result<std::optional<std::string>> create_folder(DriveToken token, const std::string& name,
                                                 const std::optional<std::string>& parent, int round) {
    // The body is built by the JSON writer, so a name with quotes or
    // backslashes stays one name; bytes that are not UTF-8 are replaced.
    nlohmann::ordered_json body = {{"mimeType", kFolderMime}, {"name", name}};
    // Without a parent the field is left out, and Drive puts the folder in the user's root.
    if (parent) body["parents"] = nlohmann::ordered_json::array({*parent});
    // Sent once: when its answer is lost the folder may exist, so the caller
    // looks it up again before asking a second time.
    auto created = drive_call(token,
                              {"-X", "POST", "-H", "Content-Type: application/json; charset=UTF-8", "-d",
                               body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)},
                              google_settings().files_url() + "?fields=id", 1);
    if (!created) return std::unexpected(std::move(created.error()));
    if (answered_ok(*created)) {
        if (created->id) return created->id;
        return fail("Falha ao criar pasta no Google Drive");
    }
    // The order matters: the wait comes last, so the thread sleeps only when another round is
    // allowed. A false from it means the program is closing, and the creation is given up.
    if (!worth_retrying(*created) || round >= kDriveAttempts ||
        !wait_before_attempt(google_settings(), round + 1, *created))
        return fail("Falha ao criar pasta no Google Drive: " + reply_text(*created));
    return std::optional<std::string>();
}

std::optional<std::string> string_member(const nlohmann::json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Calls `take` for each element of the answer's `files` that is an object
// whose id and name are texts, in answer order.
void each_item(const nlohmann::json& answer,
               const std::function<void(const nlohmann::json&, std::string, std::string)>& take) {
    if (!answer.is_object()) return;
    const auto files = answer.find("files");
    if (files == answer.end() || !files->is_array()) return;
    for (const auto& f : *files) {
        if (!f.is_object()) continue;
        auto id = string_member(f, "id");
        auto name = string_member(f, "name");
        if (id && name) take(f, std::move(*id), std::move(*name));
    }
}

// The files of one answer page as listing records, by name.
std::vector<std::pair<std::string, DriveFileRef>> file_refs(const nlohmann::json& answer) {
    std::vector<std::pair<std::string, DriveFileRef>> out;
    each_item(answer, [&](const nlohmann::json& f, std::string id, std::string name) {
        // Drive writes `size` as text in its JSON, and items such as folders have none; those get
        // kUnknownDriveSize, so they are not mistaken for files of 0 bytes.
        const auto size = string_member(f, "size");
        auto md5 = string_member(f, "md5Checksum");
        // In lower case it can be compared as plain text with the checksums made here, which use
        // lower-case digits.
        if (md5) *md5 = ascii_lower(*md5);
        out.emplace_back(std::move(name),
                         DriveFileRef{std::move(id), size ? parse_drive_size(*size) : kUnknownDriveSize, std::move(md5)});
    });
    return out;
}

constexpr const char* kItemFields = "files(id,name,size,md5Checksum)";

}  // namespace

std::vector<DriveFolder> folders_of_answer(const nlohmann::json& answer) {
    std::vector<DriveFolder> out;
    each_item(answer, [&](const nlohmann::json&, std::string id, std::string name) {
        out.push_back({std::move(id), std::move(name)});
    });
    return out;
}

Result<DriveFolderList> list_drive_folders(DriveToken token, const std::optional<std::string>& parent,
                                           const std::optional<std::string>& search) {
    const std::string parent_id = is_blank(parent) ? "root" : *parent;
    // A search text wins over `parent`: its query has no parents clause, so the folder being shown
    // does not narrow the result.
    const std::string query =
        !is_blank(search)
            ? kFolderClause + " and name contains '" + drive_query_literal(*search) + "' and trashed=false"
            : kFolderClause + " and '" + drive_query_literal(parent_id) + "' in parents and trashed=false";
    auto answer = drive_json(token, {},
                             query_url(query, "&orderBy=name&fields=files(id,name)&pageSize=100"
                                              "&includeItemsFromAllDrives=true&supportsAllDrives=true"),
                             "Falha ao listar as pastas do Google Drive");
    if (!answer) return std::unexpected(std::move(answer.error()));
    return DriveFolderList{"root", folders_of_answer(*answer)};
}

nlohmann::ordered_json drive_folders_to_value(const std::vector<DriveFolder>& folders) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& f : folders) out.push_back({{"id", f.id}, {"name", f.name}});
    return out;
}

Result<std::string> ensure_drive_folder(DriveToken token, const std::string& name,
                                        const std::optional<std::string>& parent) {
    const std::string query =
        parent ? kFolderClause + " and '" + drive_query_literal(*parent) + "' in parents and trashed=false"
               : kFolderClause + " and name='" + drive_query_literal(name) + "' and trashed=false";
    const auto url = query_url(query, "&fields=files(id,name)&pageSize=100");
    // Each round looks first and creates after. If the POST of round 1 gets a 503 although Drive
    // made the folder, create_folder waits and gives no id, and the look-up of round 2 can find
    // that folder without a second POST. The loop ends at the latest in round kDriveAttempts,
    // where create_folder gives an error instead of asking for another look.
    for (int round = 1;; ++round) {
        auto found = drive_json(token, {}, url, "Falha ao procurar pasta no Google Drive");
        if (!found) return std::unexpected(std::move(found.error()));
        if (auto id = matching_folder(*found, name)) return *id;
        auto created = create_folder(token, name, parent, round);
        if (!created) return std::unexpected(std::move(created.error()));
        if (*created) return **created;
    }
}

Result<DriveFolder> make_drive_folder(DriveToken token, const std::string& name,
                                      const std::optional<std::string>& parent) {
    const std::string trimmed(trim(name));
    if (trimmed.empty()) return fail("Informe o nome da pasta.");
    const std::string parent_id = is_blank(parent) ? "root" : *parent;
    // A parent is always passed here, "root" included; without one, ensure_drive_folder would
    // accept a folder of that name from anywhere in the Drive.
    auto id = ensure_drive_folder(token, trimmed, parent_id);
    if (!id) return std::unexpected(std::move(id.error()));
    // The name is the one asked for, even when the folder found differs from it in case.
    return DriveFolder{std::move(*id), trimmed};
}

std::optional<std::string> add_listing_page(const nlohmann::json& answer, DriveListing& listing) {
    // Drive allows several items of one name in a folder, but the map holds one for each name: the
    // item read last replaces the earlier ones.
    for (auto& [name, ref] : file_refs(answer)) listing[name] = std::move(ref);
    if (!answer.is_object()) return std::nullopt;
    auto next = string_member(answer, "nextPageToken");
    // An empty token counts as none, or the caller would ask for a page that does not exist.
    if (next && !next->empty()) return next;
    return std::nullopt;
}

Status list_drive_folder_files(DriveToken token, const std::string& folder_id, DriveUploadCache& cache) {
    // Gives success for a folder already listed, the stored reason for one that failed, and
    // nothing when it still has to be listed. The map lock is released on return, before
    // create_lock is taken or a request is sent.
    const auto known = [&]() -> std::optional<Status> {
        std::lock_guard lock(cache.listings_lock);
        if (cache.listings.contains(folder_id)) return Status{};
        if (const auto failed = cache.listing_failures.find(folder_id); failed != cache.listing_failures.end())
            return fail(failed->second);
        return std::nullopt;
    };
    if (auto done = known()) return *done;
    // Not recursive, so the caller must not hold create_lock already.
    std::lock_guard create(cache.create_lock);
    // Asked again because another upload may have listed the folder, or failed to, while this one
    // waited for the lock; without this check the requests would be sent twice.
    if (auto done = known()) return *done;

    const std::string base = query_url("'" + drive_query_literal(folder_id) + "' in parents and trashed=false",
                                       std::string("&fields=nextPageToken,") + kItemFields +
                                           "&pageSize=1000&includeItemsFromAllDrives=true&supportsAllDrives=true");
    // Filled locally and put in the cache only after the loop, so other threads never see a
    // half-read folder.
    DriveListing listing;
    std::optional<std::string> page_token;
    for (int page = 0; page < kMaxListingPages; ++page) {
        const auto url = page_token ? base + "&pageToken=" + outside::percent_encode(*page_token) : base;
        auto answer = drive_json(token, {}, url, "Falha ao listar a pasta de destino no Google Drive");
        if (!answer) {
            std::lock_guard lock(cache.listings_lock);
            // Kept for the rest of the run: later uploads into this folder fail at once with the
            // same message instead of asking Drive again.
            cache.listing_failures.emplace(folder_id, answer.error().message());
            return std::unexpected(std::move(answer.error()));
        }
        page_token = add_listing_page(*answer, listing);
        if (!page_token) break;
    }
    std::lock_guard lock(cache.listings_lock);
    cache.listings.emplace(folder_id, std::move(listing));
    return {};
}

Result<std::vector<DriveFileRef>> find_drive_items(DriveToken token, const std::string& folder_id,
                                                   const std::string& name) {
    const auto url = query_url("name='" + drive_query_literal(name) + "' and '" + drive_query_literal(folder_id) +
                                   "' in parents and trashed=false",
                               std::string("&fields=") + kItemFields +
                                   "&pageSize=100&includeItemsFromAllDrives=true&supportsAllDrives=true");
    auto answer = drive_json(token, {}, url, "Falha ao procurar o arquivo no Google Drive");
    if (!answer) return std::unexpected(std::move(answer.error()));
    std::vector<DriveFileRef> out;
    // The name is compared again byte for byte, so nothing that Drive's own matching lets through
    // under another spelling is returned. There may be several results, or none, which is not an
    // error.
    for (auto& [item, ref] : file_refs(*answer))
        if (item == name) out.push_back(std::move(ref));
    return out;
}

}  // namespace quarno::cloud
