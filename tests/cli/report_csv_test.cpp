/*
 * Fixes the names given to carved files and the CSV rows that list them, as whole strings, because
 * both formats pad the same offset differently.
 */
#include <gtest/gtest.h>

#include "cli/report_csv.hpp"

namespace quarno::cli {
namespace {

using carve::FileKind;

TEST(CarvedFileName, NumberPaddedToEightAndOffsetToTwelveCharacters) {
    // 1048576 is 0x100000, padded to ten hex digits after the 0x.
    EXPECT_EQ(carved_file_name(3, 1048576, false, FileKind::Pdf), "recovered_00000003_0x0000100000.pdf");
    EXPECT_EQ(carved_file_name(1, 0, true, FileKind::Jpg), "recovered_00000001_0x0000000000_partial.jpg");
    EXPECT_EQ(carved_file_name(42, 0xABCDEF, false, FileKind::Docx), "recovered_00000042_0x0000abcdef.docx");
    // Wider values widen the field rather than being cut.
    EXPECT_EQ(carved_file_name(123456789, 0x123456789AB, true, FileKind::Txt),
              "recovered_123456789_0x123456789ab_partial.txt");
    // Both fields are exactly full here, so no padding is added.
    EXPECT_EQ(carved_file_name(99999999, 0xFFFFFFFFFF, false, FileKind::Mp4), "recovered_99999999_0xffffffffff.mp4");
}

TEST(CarvedFileName, RelativePathIsKindFolderThenName) {
    EXPECT_EQ(carved_relative_path(FileKind::Xlsx, "recovered_00000001_0x0000000200.xlsx"),
              "xlsx/recovered_00000001_0x0000000200.xlsx");
}

TEST(ReportRow, DecimalAndUnpaddedHexOffsetsAndStatus) {
    // STREQ compares the characters; EXPECT_EQ on a C string would compare pointers.
    EXPECT_STREQ(kReportHeader, "id,tipo,offset,offset_hex,tamanho,status,arquivo\n");
    EXPECT_EQ(report_row(3, FileKind::Pdf, 1048576, 2048, false, "pdf/recovered_00000003_0x0000100000.pdf"),
              "3,pdf,1048576,0x100000,2048,ok,pdf/recovered_00000003_0x0000100000.pdf\n");
    EXPECT_EQ(report_row(1, FileKind::Mp3, 0, 5, true, "mp3/recovered_00000001_0x0000000000_partial.mp3"),
              "1,mp3,0,0x0,5,parcial,mp3/recovered_00000001_0x0000000000_partial.mp3\n");
    // The largest 64-bit offset must print unsigned; a signed conversion would give -1.
    EXPECT_EQ(report_row(10, FileKind::Rar, 0xFFFFFFFFFFFFFFFFull, 0, false, "rar/x.rar"),
              "10,rar,18446744073709551615,0xffffffffffffffff,0,ok,rar/x.rar\n");
}

}  // namespace
}  // namespace quarno::cli
