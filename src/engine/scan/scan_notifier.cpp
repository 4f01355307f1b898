/*
 * Holds one process-wide set of receivers and passes each notice to the matching one. A notice
 * copies its receiver under the mutex and calls it after the release, so a slow receiver does not
 * hold up other notices, and one that installs receivers or sends a notice itself does not
 * deadlock.
 */
#include "engine/scan/scan_notifier.hpp"

#include <mutex>

namespace quarno::engine {
namespace {

std::mutex& notifiers_mutex() {
    static auto* m = new std::mutex;  // never destroyed: a scan may still end at exit
    return *m;
}

// The reference is to the shared set itself, so callers hold notifiers_mutex() while they use it.
Notifiers& installed() {
    static auto* n = new Notifiers;
    return *n;
}

}  // namespace

void install_notifiers(Notifiers notifiers) {
    std::lock_guard lock(notifiers_mutex());
    installed() = std::move(notifiers);
}

void notify_scan_done(ScanDoneNotice notice) {
    std::function<void(const ScanDoneNotice&)> receiver;
    {
        std::lock_guard lock(notifiers_mutex());
        receiver = installed().scan_done;
    }
    // Calling an empty std::function would throw, so an uninstalled receiver is skipped.
    if (receiver) receiver(notice);
}

std::string entries_left_out_text(std::optional<std::uint64_t> files) {
    if (!files) return "lista incompleta: memória insuficiente";
    return std::to_string(*files) + " arquivos não listados: memória insuficiente";
}

void notify_entries_left_out(EntriesLeftOutNotice notice) {
    std::function<void(const EntriesLeftOutNotice&)> receiver;
    {
        std::lock_guard lock(notifiers_mutex());
        receiver = installed().entries_left_out;
    }
    if (receiver) receiver(notice);
}

void notify_local_recovery(LocalRecoveryNotice notice) {
    std::function<void(const LocalRecoveryNotice&)> receiver;
    {
        std::lock_guard lock(notifiers_mutex());
        receiver = installed().local_recovery;
    }
    if (receiver) receiver(notice);
}

}  // namespace quarno::engine
