#pragma once
// The saved scans this process is writing right now. Closing the program
// waits for them and shows how far they have come; and their temporary files
// are known, so that clearing away the ones a crash or a killed process left
// in the history folder never takes one from under a save.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace quarno::engine {

// Every save under way, all together.
struct SaveProgress {
    std::size_t saves = 0;              // saved scans being written
    std::uint64_t entries_written = 0;  // of their entries, handed to their files so far
    std::uint64_t entries_total = 0;
};

// One save: registered from before its temporary file is created until after
// that file is renamed or removed (while the handle lives).
struct SaveUnderWay {
    std::filesystem::path part;
    std::uint64_t entries_total = 0;
    std::atomic<std::uint64_t> entries_written{0};
};

class SavesUnderWay {
public:
    std::shared_ptr<SaveUnderWay> begin(std::filesystem::path part, std::uint64_t entries_total);
    SaveProgress progress() const;

    // Removes `part`, a temporary file met in the history folder, unless a
    // save of this process writes it. Decided and done under the registry's
    // lock, so that no save can start on that name in between.
    void remove_left_over(const std::filesystem::path& part);

private:
    void end(const SaveUnderWay* save);

    mutable std::mutex mutex_;
    std::vector<const SaveUnderWay*> saves_;
};

// The process's one registry.
SavesUnderWay& saves_under_way();

}  // namespace quarno::engine
