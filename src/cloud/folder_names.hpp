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
#include <cstdint>
#include <map>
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

    // An item the folder held before the run.
    void add_existing(std::string_view name, std::uint64_t size);

    // The first of name, "name (2)", "name (3)" … that this run has not handed
    // out and that the folder either does not hold (a new file) or holds with
    // exactly `size` bytes (taken for an earlier upload of the same file). A
    // name held with another size is never reused, so nothing is replaced.
    Pick claim(std::string_view name, std::uint64_t size);

private:
    std::map<std::string, std::vector<std::uint64_t>> existing_;  // folded name -> sizes
    std::set<std::string> claimed_;                                // folded names handed out
};

}  // namespace quarno::cloud
