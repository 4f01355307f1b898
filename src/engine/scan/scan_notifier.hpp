#pragma once
// The one place where finished work tells the world about itself: the end of
// a scan and the end of a recovery to a folder. The engine knows nothing of
// e-mail or accounts; the desktop installs the receivers at start-up (the
// account part sends its notification mails from them). Without receivers a
// notice goes nowhere.
#include <cstdint>
#include <functional>
#include <optional>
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

// Found files a scan could not list because memory would not hold them: the
// entries reached their ceiling (and the rest were counted), or memory ran
// out before the scan's end (and what it had not reached is not known).
struct EntriesLeftOutNotice {
    std::optional<std::uint64_t> files;  // absent when memory ran out
};

// "N arquivos não listados: memória insuficiente", or without a count
// "lista incompleta: memória insuficiente": the text the user sees after the
// job's final phase, in the activity log and with the saved scan.
std::string entries_left_out_text(std::optional<std::uint64_t> files);

struct Notifiers {
    std::function<void(const ScanDoneNotice&)> scan_done;
    std::function<void(const LocalRecoveryNotice&)> local_recovery;
    std::function<void(const EntriesLeftOutNotice&)> entries_left_out;
};

// Replaces the receivers. Thread-safe; meant to be called once at start-up.
void install_notifiers(Notifiers notifiers);

// Called once at the end of a scan that was not stopped, once its state is
// final and saved; the receiver must return at once (it hands the work to a
// thread).
void notify_scan_done(ScanDoneNotice notice);

// Called at the end of a scan that left found files out, before its state
// becomes final; the receiver must return at once.
void notify_entries_left_out(EntriesLeftOutNotice notice);

// Called after a recovery to a folder; the receiver must not wait for mail.
void notify_local_recovery(LocalRecoveryNotice notice);

}  // namespace quarno::engine
