#pragma once
// The sign-in record of the desktop mode: the signed-in user's session, the
// Google session used for Drive, the last sign-in error and whether a sign-in
// runs. Written by the account and Drive endpoints, the Google sign-in thread
// and token renewals; read by them and by the upload jobs.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "account/records.hpp"

namespace quarno::cloud {

using account::AuthSession;

struct AuthState {
    std::optional<AuthSession> session;        // the signed-in user
    std::optional<AuthSession> drive_session;  // the Google session used for Drive
    std::optional<std::string> error;          // last Google sign-in error
    bool logging_in = false;                   // a Google sign-in thread runs

    mutable std::shared_mutex mutex;
};

using AuthStatePtr = std::shared_ptr<AuthState>;

// Whether Drive can be reached with a Google token: the Drive session's, or
// the signed-in user's when that is a Google session. The caller holds the
// record's lock. Without one, nothing is sent to Drive.
inline bool has_drive_token(const AuthState& auth) {
    if (auth.drive_session) return !auth.drive_session->access_token.empty();
    return auth.session && auth.session->provider == "google" && !auth.session->access_token.empty();
}

inline constexpr const char* kDriveNotConnected =
    "Google Drive não conectado. Conecte seu Google Drive para enviar arquivos.";

}  // namespace quarno::cloud
