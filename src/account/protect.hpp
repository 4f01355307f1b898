#pragma once
// Protection of stored secrets for the current user: libsodium's secretbox
// under a random 32-byte key kept in the application-data folder, readable
// only by its owner (0600, created exclusively on first use). On disk a
// protected value is the padded standard Base64 of nonce + sealed bytes.
//
// Thread-safe.
#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace quarno::account {

inline constexpr const char* kKeyFileName = "protect.key";

// Seals `clear` with the key in `dir` (made on first use). An empty value
// stays empty.
Result<std::string> protect_value(const std::filesystem::path& dir, const std::string& clear);

// The clear text of a value that is valid Base64 and opens with the key in
// `dir`; any other value (hand-written, or sealed by another user's key) is
// returned unchanged and counts as clear text. Never creates the key.
std::string unprotect_value(const std::filesystem::path& dir, const std::string& stored);

}  // namespace quarno::account
