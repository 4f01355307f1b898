#pragma once
// Google sign-in (the authorization-code flow with PKCE through a loopback
// listener), token renewal, and the access token that Drive requests use.
#include <string>

#include "cloud/auth_state.hpp"
#include "core/error.hpp"

namespace quarno::cloud {

// The page the browser shows after the redirect (451 bytes).
extern const char* const kOAuthAnswerPage;

// Runs a whole sign-in and saves the session (auth.json and drive_auth.json
// for a full sign-in, drive_auth.json alone for Drive only).
Result<AuthSession> google_oauth_login(bool full_sign_in);

// The body of the sign-in thread: runs the sign-in, logs it and stores the
// outcome in `auth`. `logging_in` is cleared whatever happens.
void oauth_login_thread(const AuthStatePtr& auth, bool drive_only);

// The session's access token, renewed with its refresh token when it has
// expired (or is empty). On failure the session is left as it was.
Result<std::string> refresh_google_token(AuthSession& session);

// refresh_google_token, then saving the session when it was renewed.
Result<std::string> fresh_login_session(AuthSession& session);
Result<std::string> fresh_drive_session(AuthSession& session);

// A valid Drive token for the upload workers: the read lock serves valid
// tokens; a stale one is renewed once under the write lock while the other
// workers wait and then find it valid.
Result<std::string> google_access_token(AuthState& auth);

// A token for Drive in place of `refused`, which Drive turned down (revoked
// or expired before its time): when another worker has already renewed the
// session since, its token; otherwise the session is renewed now with its
// refresh token, whatever its expiry says, and saved. On failure the session
// is left as it was.
Result<std::string> renew_google_token(AuthState& auth, const std::string& refused);

// Unix seconds now.
std::uint64_t unix_now();

}  // namespace quarno::cloud
