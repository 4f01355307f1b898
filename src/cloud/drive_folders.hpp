#pragma once
// The read side of the Drive client and its folder creation: the folder
// picker's listing, find-or-create by name, and the listing of a folder's
// items into the cache that every upload of one run shares.
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cloud/folder_names.hpp"
#include "core/error.hpp"
#include "outside/curl.hpp"

namespace quarno::cloud {

struct DriveFolder {
    std::string id;
    std::string name;
};

struct DriveFolderList {
    std::string root_id = "root";
    std::vector<DriveFolder> folders;
};

struct DriveFileRef {
    std::string id;
    std::uint64_t size = 0;  // kUnknownDriveSize when Drive gives none
};

using DriveListing = std::map<std::string, DriveFileRef>;

// What the uploads of one run share. Lock order: `create_lock` may be taken
// first and then one map lock; a map lock is held only for one look-up or
// insertion, never across a request.
struct DriveUploadCache {
    std::mutex folder_ids_lock;
    std::map<std::string, std::string> folder_ids;  // "__root__" or an upper-cased subfolder name -> id
    std::mutex listings_lock;
    std::map<std::string, DriveListing> listings;   // folder id -> its items by exact name
    std::map<std::string, FolderNames> names;       // folder id -> names held and handed out (listings_lock)
    std::mutex create_lock;                         // held while a folder is found, created or listed
};

inline constexpr const char* kFolderMime = "application/vnd.google-apps.folder";

// The curl arguments and secret header of a Drive request: the request's own
// arguments first, then the URL; the token travels in the config pipe.
struct DriveRequest {
    std::vector<std::string> args;
    std::vector<outside::CurlOption> secrets;
};
DriveRequest drive_request(const std::string& token, std::vector<std::string> args, const std::string& url);

// The folder picker: one page of up to 100 folders under `parent` (blank:
// "root"), or, with a search text, every visible folder whose name holds it.
// An API error answer gives an empty list.
Result<DriveFolderList> list_drive_folders(const std::string& token, const std::optional<std::string>& parent,
                                           const std::optional<std::string>& search);

// [{"id":…,"name":…}, …] in list order.
nlohmann::ordered_json drive_folders_to_value(const std::vector<DriveFolder>& folders);

// The folders of one answer: elements of `files` whose id and name are texts.
std::vector<DriveFolder> folders_of_answer(const nlohmann::json& answer);

// The id of the folder `name` (under `parent`, or anywhere without one; ASCII
// case ignored), created when missing.
Result<std::string> ensure_drive_folder(const std::string& token, const std::string& name,
                                        const std::optional<std::string>& parent);

// The page's folder creation: the name trimmed ("Informe o nome da pasta."
// when blank), the parent "root" when blank.
Result<DriveFolder> make_drive_folder(const std::string& token, const std::string& name,
                                      const std::optional<std::string>& parent);

// Makes sure the cache holds the folder's listing (following page tokens up to
// 200 pages). Never fails: a failed request keeps what was gathered.
void list_drive_folder_files(const std::string& token, const std::string& folder_id, DriveUploadCache& cache);

// Adds one answer page's items to `listing`; gives the next page token.
std::optional<std::string> add_listing_page(const nlohmann::json& answer, DriveListing& listing);

}  // namespace quarno::cloud
