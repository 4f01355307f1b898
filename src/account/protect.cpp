/*
 * Seals short settings values with libsodium's secretbox under a random key kept in a file in the
 * given folder, and opens them again. protect_value creates that key file when none can be read;
 * unprotect_value only reads it. The stored form is the base64 of nonce, authentication tag and
 * ciphertext, in that order.
 */
#include "account/protect.hpp"

#include <sodium.h>

#include <optional>
#include <vector>

#include "platform/private_file.hpp"

namespace quarno::account {
namespace {

using Key = std::vector<unsigned char>;

bool sodium_ready() {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static makes it run once.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<Key> read_key(const std::filesystem::path& dir) {
    auto bytes = platform::read_file_whole(dir / kKeyFileName);
    // A key file of the wrong length counts as no key, since secretbox would otherwise read past
    // its end.
    if (!bytes || bytes->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    return Key(bytes->begin(), bytes->end());
}

Result<Key> key_for_sealing(const std::filesystem::path& dir) {
    if (auto key = read_key(dir)) return *key;
    if (auto made = platform::ensure_private_dir(dir); !made) return std::unexpected(made.error());
    std::string fresh(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(fresh.data(), fresh.size());
    auto created = platform::create_file_exclusive(dir / kKeyFileName, fresh);
    // Wiped before the result is checked, so the failure path leaves no copy in this buffer
    // either.
    sodium_memzero(fresh.data(), fresh.size());
    if (!created) return std::unexpected(created.error());
    // Made here or by a concurrent first use: either way the file decides.
    if (auto key = read_key(dir)) return *key;
    return fail("the protection key file is damaged");
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::vector<unsigned char>> from_base64(const std::string& text) {
    std::vector<unsigned char> out(text.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace

Result<std::string> protect_value(const std::filesystem::path& dir, const std::string& clear) {
    if (clear.empty()) return std::string();
    if (!sodium_ready()) return fail("libsodium could not be initialised");
    auto key = key_for_sealing(dir);
    if (!key) return std::unexpected(key.error());
    // Layout: 24 bytes of nonce, 16 of tag, then the ciphertext. A 16-byte password gives 56
    // bytes, or 76 base64 characters.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    // Each call needs a new nonce, because reusing one under the same key breaks secretbox's
    // secrecy. It is not secret itself and is stored in front.
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), sealed.data(),
                          key->data());
    sodium_memzero(key->data(), key->size());
    return to_base64(sealed);
}

std::string unprotect_value(const std::filesystem::path& dir, const std::string& stored) {
    if (stored.empty() || !sodium_ready()) return stored;
    const auto sealed = from_base64(stored);
    // Keeps the subtraction below from wrapping around, and catches clear text that happens to be
    // base64: 16 letters decode to 12 bytes, fewer than 40.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return stored;
    auto key = read_key(dir);
    if (!key) return stored;
    std::string clear(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                              sealed->data() + crypto_secretbox_NONCEBYTES,
                                              sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(), key->data());
    sodium_memzero(key->data(), key->size());
    // A wrong key or altered data fails authentication, and the caller gets the stored text back
    // instead of an error.
    return rc == 0 ? clear : stored;
}

}  // namespace quarno::account
