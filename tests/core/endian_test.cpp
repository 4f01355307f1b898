/*
 * Checks little- and big-endian reads in two forms: one takes just a pointer, the other a view and
 * an offset and gives an empty optional when the field does not fit.
 */
#include <gtest/gtest.h>

#include <array>

#include "core/endian.hpp"

namespace quarno {
namespace {

TEST(Endian, RawFormsReadBothOrders) {
    // The last byte has its top bit set, so sign extension would spoil the upper bytes of be64.
    const std::array<std::uint8_t, 8> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(le16(b.data()), 0x0201u);
    EXPECT_EQ(be16(b.data()), 0x0102u);
    EXPECT_EQ(le32(b.data()), 0x04030201u);
    EXPECT_EQ(be32(b.data()), 0x01020304u);
    EXPECT_EQ(le64(b.data()), 0x8807060504030201ull);
    EXPECT_EQ(be64(b.data()), 0x0102030405060788ull);
}

TEST(Endian, SpanFormsRefuseFieldsPastTheEnd) {
    const std::array<std::uint8_t, 6> b = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA};
    const ByteView v(b);
    // A 2-byte field at 4 ends exactly at byte 6 and fits; at 5 it would need one more.
    EXPECT_EQ(le16(v, 4), 0xFAFBu);
    EXPECT_EQ(le16(v, 5), std::nullopt);
    EXPECT_EQ(be32(v, 2), 0xFDFCFBFAu);
    EXPECT_EQ(be32(v, 3), std::nullopt);
    EXPECT_EQ(le64(v, 0), std::nullopt);
    EXPECT_EQ(be64(v, 0), std::nullopt);
    EXPECT_EQ(le32(v, 7), std::nullopt);
    EXPECT_EQ(be16(v, static_cast<std::size_t>(-1)), std::nullopt);  // offset overflow
    EXPECT_EQ(le64(ByteView{}, 0), std::nullopt);
}

}  // namespace
}  // namespace quarno
