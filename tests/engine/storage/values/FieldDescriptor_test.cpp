/*
 * Checks how a field descriptor is packed into its fixed-size byte record and read back. One test
 * round-trips a fully filled descriptor and pins some byte positions; the others cover texts
 * longer than their slot when writing, oversized length bytes when reading, and several
 * descriptors in one block. Texts are stored as a length byte followed by a fixed number of
 * characters.
 */
#include "engine/storage/values/FieldDescriptor.h"

#include <gtest/gtest.h>

#include <array>

using namespace vellum;

namespace {

TFieldDescriptor FullDescriptor()
{
    TFieldDescriptor d;
    // 513 is 0x0201, so its two bytes differ and the round-trip test can tell their order: 01 is
    // stored first.
    d.FieldNumber = 513;
    d.FieldName = "Premium";
    d.Description = "Annual premium";
    d.FieldType = 8;
    d.SubType = 0;
    d.Decimals = 2;
    d.PhysicalSize = 34;
    d.PhysicalScale = 2;
    d.Offset = 0x1234;
    d.Required = true;
    d.CharCase = 1;
    d.MinValue = "0";
    d.MaxValue = "99999.99";
    d.DefaultValue = "10.5";
    d.Computed = true;
    d.Hidden = true;
    d.Descending = true;
    d.OriginName = "POLICY.Premium";
    d.OriginFieldNumber = -3;
    d.Position = 7;
    d.OriginDatabase = "Agency";
    return d;
}

}  // namespace

TEST(FieldDescriptor, RoundTripsEveryStoredValue)
{
    std::array<std::uint8_t, FieldDescriptorSize> bytes{};
    TFieldDescriptor d = FullDescriptor();
    // The test needs only a non-null address. Encode must leave bytes 248 to 251 zero rather than
    // store it, and Decode then gives a null pointer.
    d.Expression = reinterpret_cast<TExpToken*>(&bytes);  // in memory only
    d.Encode(bytes.data());
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[90], 0x34);
    EXPECT_EQ(bytes[91], 0x12);
    // -3 is 0xFFFD in 16 bits, low byte first.
    EXPECT_EQ(bytes[355], 0xFD);
    EXPECT_EQ(bytes[356], 0xFF);
    for (std::size_t i = 248; i < 252; ++i) EXPECT_EQ(bytes[i], 0) << i;

    TFieldDescriptor back;
    back.Decode(bytes.data());
    EXPECT_EQ(back.FieldNumber, 513);
    EXPECT_EQ(back.FieldName, ShortString("Premium"));
    EXPECT_EQ(back.Description, ShortString("Annual premium"));
    EXPECT_EQ(back.FieldType, 8);
    EXPECT_EQ(back.Decimals, 2);
    EXPECT_EQ(back.PhysicalSize, 34);
    EXPECT_EQ(back.PhysicalScale, 2);
    EXPECT_EQ(back.Offset, 0x1234);
    EXPECT_TRUE(back.Required);
    EXPECT_EQ(back.CharCase, 1);
    EXPECT_EQ(back.MinValue, ShortString("0"));
    EXPECT_EQ(back.MaxValue, ShortString("99999.99"));
    EXPECT_EQ(back.DefaultValue, ShortString("10.5"));
    EXPECT_TRUE(back.Computed);
    EXPECT_EQ(back.Expression, nullptr);
    EXPECT_TRUE(back.Hidden);
    EXPECT_TRUE(back.Descending);
    EXPECT_EQ(back.OriginName, ShortString("POLICY.Premium"));
    EXPECT_EQ(back.OriginFieldNumber, -3);
    EXPECT_EQ(back.Position, 7);
    EXPECT_EQ(back.OriginDatabase, ShortString("Agency"));
}

TEST(FieldDescriptor, TextsAreCutAtTheirCapacity)
{
    std::array<std::uint8_t, FieldDescriptorSize> bytes{};
    TFieldDescriptor d;
    d.FieldName = std::string(40, 'N');
    d.MinValue = std::string(80, '1');
    d.OriginDatabase = std::string(200, 'D');
    d.Encode(bytes.data());
    // The length byte at 2 is cut to 30 and the characters fill 3 to 32, so 33 is the next text's
    // length. Likewise 94 + 50 + 1 = 145 and 359 + 100 + 1 = 460.
    EXPECT_EQ(bytes[2], 30);
    EXPECT_EQ(bytes[33], 0);  // the description behind the name is untouched
    EXPECT_EQ(bytes[94], 50);
    EXPECT_EQ(bytes[145], 0);
    EXPECT_EQ(bytes[359], 100);
    EXPECT_EQ(bytes[460], 0);
}

TEST(FieldDescriptor, OverlongStoredLengthStaysInsideTheDescriptor)
{
    std::array<std::uint8_t, FieldDescriptorSize> bytes{};
    bytes[2] = 200;                   // a name "longer" than its 30 characters
    bytes[359] = 255;                 // the last text at its longest ends at byte 614
    bytes[614] = 'Z';
    TFieldDescriptor d;
    d.Decode(bytes.data());
    EXPECT_EQ(d.FieldName.size(), 200u);  // kept as stored, for the header check to refuse
    EXPECT_EQ(d.OriginDatabase.size(), 255u);
    // Character 254 lies at 360 + 254 = 614, so even the largest length byte reads no further than
    // that byte.
    EXPECT_EQ(d.OriginDatabase[254], 'Z');
}

TEST(FieldDescriptor, BlocksOfDescriptors)
{
    std::array<TFieldDescriptor, 3> in{};
    for (std::uint16_t i = 0; i < 3; ++i) {
        in[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
        in[i].FieldName = std::string(1, static_cast<char>('A' + i));
    }
    std::vector<std::uint8_t> block(3 * FieldDescriptorSize);
    EncodeFieldDescriptors(in.data(), 3, block.data());
    // The low byte of the third field number sits at the start of the third record, so records
    // follow one another without gaps.
    EXPECT_EQ(block[2 * FieldDescriptorSize], 3);
    std::array<TFieldDescriptor, 3> out{};
    DecodeFieldDescriptors(block.data(), 3, out.data());
    EXPECT_EQ(out[2].FieldName, ShortString("C"));
    EXPECT_TRUE(out[0].IsAutoInc() == false && out[0].HasRecordPlace());
}
