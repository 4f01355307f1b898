// Which finds a scan keeps, and the signatures that prove a find's content.
#include <gtest/gtest.h>

#include "engine/scan/scan_filter.hpp"
#include "engine/scan_fixture.hpp"

namespace {

using namespace quarno::engine;

// Pins down two separate lookups and the filter that decides which finds are kept. The
// system-extension check ignores case, while the signature lookup and the user's selection compare
// extensions exactly. AcceptanceFilter applies the system check before the selection, so a
// selected system extension is still dropped when system files are ignored.
TEST(ScanFilter, SystemExtensionsIgnoreCase) {
    for (const char* ext : {"db", "ds_store", "dll", "ini", "bin", "sys", "exe", "mui", "cat", "inf", "drv", "ocx",
                            "tmp", "lnk", "cab", "msi", "dat", "chk", "DLL", "Ds_Store"})
        EXPECT_TRUE(is_system_ext(ext)) << ext;
    // Near misses show that the whole string is compared: "dl" and "dlls" differ from "dll" by one
    // letter, and "exe " by its trailing space.
    for (const char* ext : {"jpg", "pdf", "", "dl", "dlls", "exe ", "txt"}) EXPECT_FALSE(is_system_ext(ext)) << ext;
}

TEST(ScanFilter, SignaturesMatchTheExtensionExactly) {
    using B = std::vector<std::uint8_t>;
    const auto magic = [](const char* ext) { auto m = magic_for_ext(ext); return B(m.begin(), m.end()); };
    EXPECT_EQ(magic("jpg"), (B{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(magic("jpeg"), (B{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(magic("png"), (B{0x89, 0x50, 0x4E, 0x47}));
    EXPECT_EQ(magic("pdf"), (B{'%', 'P', 'D', 'F'}));
    for (const char* ext : {"zip", "docx", "xlsx"}) EXPECT_EQ(magic(ext), (B{0x50, 0x4B, 0x03, 0x04})) << ext;
    EXPECT_EQ(magic("rar"), (B{'R', 'a', 'r', '!'}));
    // Upper-case "JPG" gets an empty signature although "jpg" has one, so callers need a
    // lower-case extension here.
    for (const char* ext : {"JPG", "txt", "mp4", "", "xml"}) EXPECT_TRUE(magic(ext).empty()) << ext;

    EXPECT_TRUE(starts_with_magic(B{0xFF, 0xD8, 0xFF, 0xE0}, magic_for_ext("jpg")));
    EXPECT_FALSE(starts_with_magic(B{0xFF, 0xD8}, magic_for_ext("jpg")));  // too short
    EXPECT_FALSE(starts_with_magic(B{}, magic_for_ext("txt")));           // no signature at all
}

TEST(ScanFilter, AcceptanceTable) {
    const ExtSelection none;
    const ExtSelection jpg_pdf = std::set<std::string>{"jpg", "pdf"};
    const ExtSelection with_bin = std::set<std::string>{"bin", "jpg"};
    struct Case {
        const ExtSelection* selection;
        bool ignore_sys;
        const char* ext;
        bool kept;
    };
    // With no selection, only the system check can reject. "DLL" is caught in upper case by that
    // check, whereas "JPG" fails against a selection holding "jpg".
    const Case cases[] = {
        {&none, false, "bin", true},      {&none, true, "bin", false},       {&none, true, "DLL", false},
        {&none, true, "jpg", true},       {&jpg_pdf, false, "jpg", true},    {&jpg_pdf, false, "JPG", false},
        {&jpg_pdf, false, "png", false},  {&with_bin, false, "bin", true},
        // System files go first, even when selected.
        {&with_bin, true, "bin", false},
    };
    for (const Case& c : cases) {
        const AcceptanceFilter filter{c.selection, c.ignore_sys};
        EXPECT_EQ(filter.accepts(scan_fixture::entry("FAT32", c.ext, 0)), c.kept)
            << c.ext << " ignore_sys=" << c.ignore_sys;
    }
}

}  // namespace
