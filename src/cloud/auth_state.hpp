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

}  // namespace quarno::cloud
