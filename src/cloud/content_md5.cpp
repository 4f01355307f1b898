/*
 * Computes MD5 checksums with Nettle, over bytes already in memory or over an entry streamed piece
 * by piece from its source; both paths feed a context of their own and end in the same step that
 * turns it into hexadecimal text.
 */
#include "cloud/content_md5.hpp"

#include <nettle/md5.h>

#include "cloud/entry_stream.hpp"

namespace quarno::cloud {
namespace {

std::string hex_of(struct md5_ctx& ctx) {
    std::uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : digest) {
        // High half first: the byte 0x0a becomes "0a", so the text has 32 characters whatever the
        // digest.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace

std::string md5_hex(std::span<const std::uint8_t> bytes) {
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes.size(), bytes.data());
    return hex_of(ctx);
}

Result<std::string> entry_md5(const source::DeviceSource& source, const fs::RecoveredEntry& entry,
                              std::uint64_t length) {
    struct md5_ctx ctx;
    md5_init(&ctx);
    const auto read = stream_entry(source, entry, length, [&](std::span<const std::uint8_t> piece) -> Status {
        md5_update(&ctx, piece.size(), piece.data());
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return hex_of(ctx);
}

}  // namespace quarno::cloud
