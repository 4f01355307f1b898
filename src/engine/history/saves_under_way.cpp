/*
 * Keeps a list of plain pointers to the saves being written. The shared handle from begin owns
 * each record, and its deleter takes the pointer off the list before freeing it, so whoever holds
 * the mutex can follow what is listed. The registry must outlive its handles, since their deleters
 * call back into it.
 */
#include "engine/history/saves_under_way.hpp"

#include <algorithm>

namespace quarno::engine {

std::shared_ptr<SaveUnderWay> SavesUnderWay::begin(std::filesystem::path part, std::uint64_t entries_total) {
    auto* save = new SaveUnderWay;
    save->part = part.lexically_normal();
    save->entries_total = entries_total;
    {
        std::lock_guard lock(mutex_);
        saves_.push_back(save);
    }
    return std::shared_ptr<SaveUnderWay>(save, [this](SaveUnderWay* done) {
        end(done);
        delete done;
    });
}

void SavesUnderWay::end(const SaveUnderWay* save) {
    std::lock_guard lock(mutex_);
    std::erase(saves_, save);
}

SaveProgress SavesUnderWay::progress() const {
    std::lock_guard lock(mutex_);
    SaveProgress all;
    for (const SaveUnderWay* save : saves_) {
        ++all.saves;
        all.entries_total += save->entries_total;
        // Capped per save: a counter at 12 of 10 adds 10, so the sum cannot pass the total.
        all.entries_written += std::min(save->entries_written.load(std::memory_order_relaxed), save->entries_total);
    }
    return all;
}

void SavesUnderWay::remove_left_over(const std::filesystem::path& part) {
    // Normalized as in begin, so "h/./a.part" matches "h/a.part".
    const std::filesystem::path name = part.lexically_normal();
    std::lock_guard lock(mutex_);
    if (std::any_of(saves_.begin(), saves_.end(), [&](const SaveUnderWay* s) { return s->part == name; })) return;
    std::error_code ec;
    std::filesystem::remove(part, ec);  // one the list cannot remove stays for the next list
}

SavesUnderWay& saves_under_way() {
    static auto* saves = new SavesUnderWay;  // never destroyed: a save may still run at exit
    return *saves;
}

}  // namespace quarno::engine
