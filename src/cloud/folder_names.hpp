#pragma once
// The names of one upload folder as one run sees them: what the folder held
// when the run listed it and what the run has handed out since. Two found
// files with the same name (cameras write IMG_0001.JPG in every folder, and
// 8.3 names are upper case) must never land on one name, where the second
// would replace the first: the second gets a free name, "FOTO (2).JPG", as
// recovery to a folder does.
//
// Names are compared with ASCII letters folded. Drive and most rclone remotes
// tell FOTO.JPG from foto.jpg, but the user sees one file name twice, and a
// case-insensitive remote would keep only one of them.
//
// An item of the folder is taken for the file to be sent only when their
// content is known to be the same: where the remote lists checksums, the
// same size and the same MD5. A same-named file of the same size with other
// bytes is somebody else's, and the file gets a free name beside it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarno::cloud {

class FolderNames {
public:
    struct Pick {
        std::string name;            // the name the file takes in the folder
        bool already_there = false;  // an item of that name and the file's size is there: nothing to send
    };

    // An item the folder held before the run, with its MD5 (lower-case
    // hexadecimal) when the remote listed one.
    void add_existing(std::string_view name, std::uint64_t size, std::optional<std::string> md5 = std::nullopt);

    // Whether the folder held an item of `size` bytes: only then can the
    // file's checksum tell anything, so it need not be read otherwise.
    bool holds_size(std::uint64_t size) const;

    // The first of name, "name (2)", "name (3)" … that this run has not handed
    // out and that the folder either does not hold (a new file) or holds as
    // this very file (taken for an earlier upload of it). A name held by
    // anything else is never reused, so nothing is replaced.
    //
    // With `md5` (the file's checksum, or nullopt when the folder holds no
    // item of its size), an item is this file when it has the same size and
    // was listed with the same checksum. Without it, the same size is enough:
    // for a route whose remote lists no checksums.
    Pick claim(std::string_view name, std::uint64_t size, const std::optional<std::string>& md5);
    Pick claim(std::string_view name, std::uint64_t size);

private:
    struct Item {
        std::uint64_t size;
        std::optional<std::string> md5;
    };
    Pick claim_where(std::string_view name, const std::function<bool(const Item&)>& same);

    std::map<std::string, std::vector<Item>> existing_;  // folded name -> items
    std::set<std::string> claimed_;                       // folded names handed out
    std::set<std::uint64_t> sizes_;                       // sizes of the items held
};

}  // namespace quarno::cloud
