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
#include "cloud/auth_state.hpp"
#include "cloud/drive_progress.hpp"

namespace quarno::gui {

// The sign-in record (sessions as the session files hold them) and the
// progress of Drive uploads belong to the cloud code that writes them; the
// desktop keeps them and hands them to its handlers and jobs.
using AuthSession = account::AuthSession;
using AuthState = cloud::AuthState;
using DriveUploadProgress = cloud::DriveUploadProgress;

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
