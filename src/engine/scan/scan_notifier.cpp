#include "engine/scan/scan_notifier.hpp"

#include <mutex>

namespace quarno::engine {
namespace {

std::mutex& notifiers_mutex() {
    static std::mutex m;
    return m;
}

Notifiers& installed() {
    static Notifiers n;
    return n;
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
