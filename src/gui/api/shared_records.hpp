#pragma once
// The shared records of the desktop mode besides the scan job: the sign-in
// sessions, the progress of Drive uploads and the file-dialog request that
// other threads post to the window's loop.
//
// Lock order: the desktop state (GuiState) first; of the inner records,
// DriveUploadProgress before a ScanState. Background jobs hold only these
// inner records and never take the desktop state's lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "account/records.hpp"

namespace quarno::gui {

using account::AuthSession;

// Sign-in sessions of this process. Written by the account and Drive
// endpoints and the Google sign-in thread; read by them and the upload jobs.
struct AuthState {
    std::optional<AuthSession> session;        // the signed-in user
    std::optional<AuthSession> drive_session;  // the Google session used for Drive
    std::optional<std::string> error;          // last Google sign-in error
    bool logging_in = false;                   // a Google sign-in thread runs

    mutable std::shared_mutex mutex;
};

// Progress of Drive uploads, reported as the `drive` object of the state
// endpoint. Reset by a Drive recovery and by live streaming; written by the
// upload jobs.
struct DriveUploadProgress {
    bool running = false;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::uint64_t errors = 0;
    std::string last_file;
    std::optional<std::string> last_error;
    std::string phase;
    std::uint64_t zips_done = 0;
    std::uint64_t zips_total = 0;
    std::optional<std::chrono::steady_clock::time_point> started_at;

    mutable std::shared_mutex mutex;
};

// One file-type filter of an open-file dialog.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// A request to show the open-file dialog on the window's loop. `reply` is a
// one-shot sending end: the loop calls it once, on the main thread, with the
// chosen path or nothing when the user cancelled. A requester that stopped
// waiting simply ignores a late call.
struct FileDialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::function<void(std::optional<std::string>)> reply;
};

}  // namespace quarno::gui
