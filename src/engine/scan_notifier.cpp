#include "engine/scan_notifier.hpp"

namespace quarno::engine {

void notify_scan_done(ScanDoneNotice notice) {
    // The completion e-mail will start here; until it exists there is nobody
    // to tell.
    static_cast<void>(notice);
}

}  // namespace quarno::engine
