#pragma once
// The one place where finished work tells the world about itself: the end of
// a scan and the end of a recovery to a folder. The engine knows nothing of
// e-mail or accounts; the desktop installs the receivers at start-up (the
// account part sends its notification mails from them). Without receivers a
// notice goes nowhere.
#include <cstdint>
#include <functional>
#include <string>

namespace quarno::engine {

struct ScanDoneNotice {
    std::string device_path;
    std::uint64_t entries = 0;      // every entry of the job
    std::uint64_t recoverable = 0;  // neither "Carving" nor "overwritten"
    std::uint64_t elapsed_secs = 0;
    double speed_mb_s = 0.0;
};

struct LocalRecoveryNotice {
    std::uint64_t files = 0;   // files written to the folder
    std::string destination;   // the folder, as shown to the user
};

struct Notifiers {
    std::function<void(const ScanDoneNotice&)> scan_done;
    std::function<void(const LocalRecoveryNotice&)> local_recovery;
};

// Replaces the receivers. Thread-safe; meant to be called once at start-up.
void install_notifiers(Notifiers notifiers);

// Called once at the end of a scan that was not stopped, with the job's lock
// held: the receiver must return at once (it hands the work to a thread).
void notify_scan_done(ScanDoneNotice notice);

// Called after a recovery to a folder; the receiver must not wait for mail.
void notify_local_recovery(LocalRecoveryNotice notice);

}  // namespace quarno::engine
