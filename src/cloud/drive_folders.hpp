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

#include "cloud/drive_call.hpp"
#include "cloud/folder_names.hpp"
#include "core/error.hpp"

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
    std::uint64_t size = 0;          // kUnknownDriveSize when Drive gives none
    std::optional<std::string> md5;  // Drive's md5Checksum, when it gives one
};

using DriveListing = std::map<std::string, DriveFileRef>;

// What the uploads of one run share. Lock order: `create_lock` may be taken
// first and then one map lock; a map lock is held only for one look-up or
// insertion, never across a request.
struct DriveUploadCache {
    std::mutex folder_ids_lock;
    std::map<std::string, std::string> folder_ids;  // "__root__" or an upper-cased subfolder name -> id
    std::map<std::string, std::string> folder_failures;  // key -> why its folder was not found nor made
    std::mutex listings_lock;
    std::map<std::string, DriveListing> listings;   // folder id -> its items by exact name
    std::map<std::string, std::string> listing_failures;  // folder id -> why it could not be listed
    std::map<std::string, FolderNames> names;       // folder id -> names held and handed out (listings_lock)
    std::mutex create_lock;                         // held while a folder is found, created or listed
};

inline constexpr const char* kFolderMime = "application/vnd.google-apps.folder";

// The folder picker: one page of up to 100 folders under `parent` (blank:
// "root"), or, with a search text, every visible folder whose name holds it.
// An error answer of Drive is an error, with its status and reason.
Result<DriveFolderList> list_drive_folders(DriveToken token, const std::optional<std::string>& parent,
                                           const std::optional<std::string>& search);

// [{"id":…,"name":…}, …] in list order.
nlohmann::ordered_json drive_folders_to_value(const std::vector<DriveFolder>& folders);

// The folders of one answer: elements of `files` whose id and name are texts.
std::vector<DriveFolder> folders_of_answer(const nlohmann::json& answer);

// The id of the folder `name` (under `parent`, or anywhere without one; ASCII
// case ignored), created when missing. A look-up that fails is an error,
// never "not there": a second folder of the name would split the uploads. A
// creation whose answer was lost is looked up again before it is repeated.
Result<std::string> ensure_drive_folder(DriveToken token, const std::string& name,
                                        const std::optional<std::string>& parent);

// The page's folder creation: the name trimmed ("Informe o nome da pasta."
// when blank), the parent "root" when blank.
Result<DriveFolder> make_drive_folder(DriveToken token, const std::string& name,
                                      const std::optional<std::string>& parent);

// Makes sure the cache holds the folder's listing (following page tokens up to
// 200 pages), listing it at most once per run. A listing that fails on any
// page fails, for every upload of the run into that folder: a folder that
// could not be read never counts as empty.
Status list_drive_folder_files(DriveToken token, const std::string& folder_id, DriveUploadCache& cache);

// The items named exactly `name` in the folder now, asked of Drive (not the
// run's listing).
Result<std::vector<DriveFileRef>> find_drive_items(DriveToken token, const std::string& folder_id,
                                                   const std::string& name);

// Adds one answer page's items to `listing`; gives the next page token.
std::optional<std::string> add_listing_page(const nlohmann::json& answer, DriveListing& listing);

}  // namespace quarno::cloud
