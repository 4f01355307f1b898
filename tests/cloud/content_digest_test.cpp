// Digests of found files, as compared with the checksums remotes list, and
// the times of rclone's listings.
#include <gtest/gtest.h>

#include "cloud/content_digest.hpp"
#include "cloud/rclone_listing.hpp"
#include "upload_fixture.hpp"

namespace quarno::cloud {
namespace {

using testing::image_bytes;
using testing::upload_entry;
using testing::UploadImage;

std::string one_shot(DigestKind kind, const std::string& bytes) {
    ContentDigest digest(kind);
    digest.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return digest.hex();
}

TEST(ContentDigest, KnownDigestsAndEntriesReadPieceByPiece) {
    EXPECT_EQ(one_shot(DigestKind::md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(one_shot(DigestKind::md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(one_shot(DigestKind::sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // Runs joined in their order, across more than one piece of the reader.
    const std::uint64_t MiB = 1 << 20;
    UploadImage img(5 * MiB);
    const auto runs = upload_entry(1, "v.mp4", 0, 0, {{3 * MiB, MiB + 7}, {100, MiB / 2}});
    const auto bytes = image_bytes(3 * MiB, MiB + 7) + image_bytes(100, MiB / 2);
    for (const auto kind : {DigestKind::md5, DigestKind::sha1})
        EXPECT_EQ(entry_digest(*img.source(), runs, bytes.size(), kind).value(), one_shot(kind, bytes));
    // A source that ends inside the file gives no digest.
    const auto cut = upload_entry(2, "c.mp4", 5 * MiB - 10, 20);
    EXPECT_FALSE(entry_digest(*img.source(), cut, 20, DigestKind::md5));
}

TEST(RcloneListing, ModificationTimes) {
    const std::int64_t t = 1797574464;  // 2026-12-18T06:14:24Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {"2026-12-18T06:14:24.466658969Z", t},
        {"2026-12-18T06:14:24Z", t},
        {"2026-12-18T07:14:24.5+01:00", t},
        {"2026-12-18T03:44:24-02:30", t},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-12-18 06:14:24Z", std::nullopt},
        {"2026-12-18T06:14:24+0100", std::nullopt},
        {"2026-12-18T06:14", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quarno::cloud
