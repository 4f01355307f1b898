#include "cloud/content_digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "cloud/drive_upload.hpp"
#include "cloud/upload_runs.hpp"

namespace quarno::cloud {

namespace {
constexpr std::uint64_t kPiece = 1'048'576;
}

struct ContentDigest::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

ContentDigest::ContentDigest(DigestKind kind) : impl_(std::make_unique<Impl>()) {
    EVP_DigestInit_ex(impl_->ctx, kind == DigestKind::md5 ? EVP_md5() : EVP_sha1(), nullptr);
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string ContentDigest::hex() {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(impl_->ctx, raw, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kDigits[raw[i] >> 4];
        out += kDigits[raw[i] & 15];
    }
    return out;
}

Status read_entry_pieces(const source::DeviceSource& source, const fs::RecoveredEntry& entry, std::uint64_t length,
                         const PieceSink& sink) {
    std::vector<fs::ByteRun> extents = entry.runs;
    if (extents.empty()) extents.push_back({entry.offset, entry.size});
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, kPiece)));
    std::uint64_t done = 0;
    for (const auto& extent : extents) {
        for (std::uint64_t pos = 0; pos < extent.length && done < length;) {
            if (upload_runs().stopping()) return fail(kUploadStopped);
            const auto want = std::min({extent.length - pos, kPiece, length - done});
            const auto got = source::read_at_into(source, extent.offset + pos,
                                                  std::span(buffer.data(), static_cast<std::size_t>(want)));
            if (got.bytes == 0) break;
            if (auto ok = sink(std::span(buffer.data(), static_cast<std::size_t>(got.bytes))); !ok) return ok;
            pos += got.bytes;
            done += got.bytes;
        }
    }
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

}  // namespace quarno::cloud
