/*
 * Computes MD5 or SHA-1 digests as lowercase hex, either over bytes in memory or over a recovered
 * entry read from its source device. Entry content flows piece by piece from the engine's visitor
 * through read_entry_pieces, which cuts it to the wanted length, into an incremental digest, so
 * the content is never gathered here in one buffer. EntryDigests sits on top and remembers each
 * digest by kind, sparing repeated reads of the device.
 */
#include "cloud/content_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "cloud/upload_runs.hpp"
#include "engine/recovery/extract.hpp"

namespace quarno::cloud {

struct ContentDigest::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

ContentDigest::ContentDigest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    EVP_DigestInit_ex(impl_->ctx, kind == DigestKind::md5 ? EVP_md5() : EVP_sha1(), nullptr);
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
ContentDigest::~ContentDigest() = default;

void ContentDigest::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string ContentDigest::hex() {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Finalising closes the digest, so hex is called once, after the last update.
    EVP_DigestFinal_ex(impl_->ctx, raw, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kDigits[raw[i] >> 4];
        out += kDigits[raw[i] & 15];
    }
    return out;
}

std::string digest_hex(std::span<const std::uint8_t> bytes, DigestKind kind) {
    ContentDigest digest(kind);
    digest.update(bytes);
    return digest.hex();
}

Status read_entry_pieces(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                         const PieceSink& sink) {
    std::uint64_t done = 0;
    auto read = engine::visit_entry_bytes(source, entry, [&](std::span<const std::uint8_t> piece) -> Status {
        // Asked again for each piece, so a stop takes effect in the middle of a large entry.
        if (upload_runs().stopping()) return fail(kUploadStopped);
        // Pieces are trimmed to the remaining length: for 10000 bytes in pieces of 4096 the sink
        // gets 4096, 4096 and 1808, and later pieces are ignored. done never passes length, so the
        // subtraction cannot wrap.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        if (take == 0) return {};
        done += take;
        return sink(piece.first(take));
    });
    if (!read) return read;
    // By the time a short read is reported the sink has already taken the earlier bytes, so a
    // caller must discard what it built from them.
    if (done != length)
        return fail(std::string(kShortSourceRead) + ": " + std::to_string(done) + " de " + std::to_string(length) +
                    " bytes");
    return {};
}

Result<std::string> entry_digest(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                                 std::uint64_t length, DigestKind kind) {
    ContentDigest digest(kind);
    auto read = read_entry_pieces(source, entry, length, [&](std::span<const std::uint8_t> piece) -> Status {
        digest.update(piece);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));
    return digest.hex();
}

Result<std::string> EntryDigests::of(DigestKind kind) {
    if (const auto it = digests_.find(kind); it != digests_.end()) return it->second;
    auto computed = entry_digest(source_, entry_, length_, kind);
    // Only successes are stored; after a failure the next call reads the source again.
    if (computed) digests_.emplace(kind, *computed);
    return computed;
}

// Looks up a digest computed earlier and never reads the source.
std::optional<std::string> EntryDigests::known(DigestKind kind) const {
    const auto it = digests_.find(kind);
    return it == digests_.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace quarno::cloud
