#pragma once
// Digests of a found file's bytes, to compare with the checksums a remote
// lists for its files (Drive and most rclone remotes give MD5, some rclone
// remotes only SHA-1). A file already there under the same name and size is
// the same file only when the digests agree; size alone says nothing about
// the content.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/error.hpp"
#include "fs/entry/recovered_entry.hpp"
#include "source/device_source.hpp"

namespace quarno::cloud {

enum class DigestKind { md5, sha1 };

// The start of the error of a source that gave fewer bytes than announced.
inline constexpr const char* kShortSourceRead = "Leitura curta da origem";

// A digest fed piece by piece, so that a file of any size is never held whole.
class ContentDigest {
public:
    explicit ContentDigest(DigestKind kind);
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The digest in lower-case hexadecimal, as the remotes list it. Ends the digest.
    std::string hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of bytes held in memory (a built archive).
std::string digest_hex(std::span<const std::uint8_t> bytes, DigestKind kind);

// Hands the entry's first `length` bytes (its runs in order, or the bytes
// from its offset) to `sink` in pieces of at most 1 MiB read from the source.
// Stops at the first error of `sink`, fails when the source gives fewer than
// `length` bytes, and stops with kUploadStopped when the program is closing.
using PieceSink = std::function<Status(std::span<const std::uint8_t>)>;
Status read_entry_pieces(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                         const PieceSink& sink);

// The digest of the entry's bytes (its runs joined, or `length` bytes from
// its offset), read as read_entry_pieces reads it.
Result<std::string> entry_digest(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                                 std::uint64_t length, DigestKind kind);

// One entry's digests, each read from the source once, when first asked for.
class EntryDigests {
public:
    EntryDigests(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length)
        : source_(source), entry_(entry), length_(length) {}

    Result<std::string> of(DigestKind kind);
    // The digest when it was asked for already.
    std::optional<std::string> known(DigestKind kind) const;

private:
    const source::DeviceSource& source_;
    const fs::RecoveredEntry& entry_;
    std::uint64_t length_;
    std::map<DigestKind, std::string> digests_;
};

}  // namespace quarno::cloud
