/*
 * Checks the packed decimal record, its conversion to and from currency, and the rounding both
 * rely on. A currency is a 64-bit integer counting ten-thousandths, so 15000 means 1.5. The
 * helpers build the expected 34 bytes by hand, which pins the stored layout itself, while the
 * round trips show that storing and loading lose nothing. Bad or oversized input has to be refused
 * with a false result.
 */
#include "platform/db/values/Bcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/db/values/Rounding.h"

using namespace platform::db;

namespace {

// Goes through StoreBcd, so the comparison covers the bytes as written and not the struct in
// memory.
std::vector<std::uint8_t> Stored(const TBcd& bcd)
{
    std::vector<std::uint8_t> bytes(BcdRecordSize);
    StoreBcd(bcd, bytes.data());
    return bytes;
}

// 34 bytes: precision, sign and places, then the packed digits given from byte 2 on.
std::vector<std::uint8_t> Golden(std::uint8_t precision, std::uint8_t signPlaces, std::vector<std::uint8_t> fraction)
{
    // The fraction may have at most 32 bytes, which together with the two header bytes fill the
    // record.
    std::vector<std::uint8_t> bytes(BcdRecordSize, 0);
    bytes[0] = precision;
    bytes[1] = signPlaces;
    std::copy(fraction.begin(), fraction.end(), bytes.begin() + 2);
    return bytes;
}

// Each index names a byte of the fraction and so a pair of decimal digits; bytes not listed stay
// zero.
std::vector<std::uint8_t> Digits(std::initializer_list<std::pair<int, std::uint8_t>> at)
{
    std::vector<std::uint8_t> fraction(32, 0);
    for (auto [index, value] : at) fraction[static_cast<std::size_t>(index)] = value;
    return fraction;
}

}  // namespace

// With precision 32 the digits fill fraction bytes 0 to 15, so the last decimal sits in the low
// half of byte 15. For -1234.56 with two places, bytes 13 to 15 hold 12 34 56.
TEST(Bcd, GoldenBytes)
{
    // 32 digits right-aligned: 28 integer positions and 4 places hold 1.5 as ...0001 5000.
    EXPECT_EQ(Stored(CurrencyToBcd(4, 15000)), Golden(32, 4, Digits({{13, 0x01}, {14, 0x50}, {15, 0x00}})));
    // Two places: ...01 50.
    EXPECT_EQ(Stored(CurrencyToBcd(2, 15000)), Golden(32, 2, Digits({{14, 0x01}, {15, 0x50}})));
    // Negative: sign bit in byte 1.
    EXPECT_EQ(Stored(CurrencyToBcd(2, -12345600)), Golden(32, 0x82, Digits({{13, 0x12}, {14, 0x34}, {15, 0x56}})));
    // Zero: precision 32, no sign, no digits.
    EXPECT_EQ(Stored(CurrencyToBcd(0, 0)), Golden(32, 0, Digits({})));
    // More places than currency carries: zeros behind the fourth decimal.
    EXPECT_EQ(Stored(CurrencyToBcd(6, 15000)), Golden(32, 6, Digits({{12, 0x01}, {13, 0x50}})));
    // Fewer places round half away from zero.
    EXPECT_EQ(Stored(CurrencyToBcd(1, -12500)), Golden(32, 0x81, Digits({{15, 0x13}})));
}

TEST(Bcd, RoundTripsThroughCurrency)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::vector<Currency> values = {0, 1, -1, 9999, 10000, std::numeric_limits<Currency>::max(),
                                    std::numeric_limits<Currency>::min()};
    for (int i = 0; i < 500; ++i) values.push_back(static_cast<Currency>(random()));
    for (Currency v : values) {
        EXPECT_EQ(BcdToCurrency(LoadBcd(Stored(CurrencyToBcd(4, v)).data())), v);
        EXPECT_EQ(BcdToCurrency(CurrencyToBcd(32, v)), v);  // 28 zero places, precision grows
        // Two places cannot hold the full value, so the result must equal the currency rounded
        // directly.
        EXPECT_EQ(BcdToCurrency(CurrencyToBcd(2, v)), RoundCurrency(2, v));
    }
}

TEST(Bcd, ReadingCutsBeyondFourPlacesAndRefusesDamage)
{
    TBcd bcd;  // 1.23456789 with precision 9 and 8 places
    bcd.Precision = 9;
    bcd.SignSpecialPlaces = 8;
    const std::uint8_t packed[] = {0x12, 0x34, 0x56, 0x78, 0x90};
    std::memcpy(bcd.Fraction.data(), packed, sizeof packed);
    // The digits past the fourth place are cut; rounding 1.23456789 would give 12346.
    EXPECT_EQ(BcdToCurrency(bcd), 12345);

    TBcd zero;  // precision 0 is the value 0 whatever follows
    zero.Fraction[0] = 0x99;
    // Starts at -1 so that the 0 below proves the call wrote it.
    Currency value = -1;
    EXPECT_TRUE(TryBcdToCurrency(zero, value));
    EXPECT_EQ(value, 0);

    TBcd badNibble = CurrencyToBcd(4, 10000);
    // The low half of the byte is 10, which is no decimal digit. The Try form reports this, the
    // plain form returns 0.
    badNibble.Fraction[15] = 0x0A;
    EXPECT_FALSE(TryBcdToCurrency(badNibble, value));
    EXPECT_EQ(BcdToCurrency(badNibble), 0);

    TBcd tooLong;
    // The 32 fraction bytes have room for 64 digits.
    tooLong.Precision = 65;
    EXPECT_FALSE(TryBcdToCurrency(tooLong, value));
    TBcd placesBeyondPrecision;
    // Three places cannot come out of two digits.
    placesBeyondPrecision.Precision = 2;
    placesBeyondPrecision.SignSpecialPlaces = 3;
    EXPECT_FALSE(TryBcdToCurrency(placesBeyondPrecision, value));

    TBcd huge;  // 20 integer digits do not fit the currency
    huge.Precision = 20;
    huge.Fraction.fill(0x99);
    EXPECT_FALSE(TryBcdToCurrency(huge, value));
}

TEST(Bcd, FloatAndLargeIntToCurrency)
{
    Currency c = 0;
    EXPECT_TRUE(TryFloatToCurrency(1.23456, c));
    // 1.23456 is 12345.6 units and rounds to 12346; below, -0.00005 is -0.5 units and rounds away
    // from zero to -1.
    EXPECT_EQ(c, 12346);
    EXPECT_TRUE(TryFloatToCurrency(-0.00005, c));
    EXPECT_EQ(c, -1);
    // The largest currency is 922337203685477.5807, so 922337203685477.6 is already out of range.
    // Each refusal also resets the result to 0.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       1e300, 922337203685477.6, -922337203685478.0}) {
        EXPECT_FALSE(TryFloatToCurrency(bad, c)) << bad;
        EXPECT_EQ(c, 0);
    }
    // The largest whole number that still fits after multiplying by 10000; one more overflows 64
    // bits.
    EXPECT_TRUE(TryLargeIntToCurrency(922337203685477, c));
    EXPECT_EQ(c, 9223372036854770000);
    EXPECT_FALSE(TryLargeIntToCurrency(922337203685478, c));
    EXPECT_FALSE(TryLargeIntToCurrency(std::numeric_limits<std::int64_t>::min(), c));
}

// Halves go away from zero. At 4503599627370497, above 2 to the 52nd, a double has no fraction
// bits left, so the value must come back unchanged, as must 1e300. Extreme decimal counts must not
// spoil the result: 1.5 stays 1.5 with 255 places.
TEST(Rounding, RoundFloat)
{
    struct Case {
        int decimals;
        double value, expected;
    } cases[] = {
        {0, 2.5, 3},        {0, -2.5, -3},     {0, 2.4999, 2},   {2, 1.375, 1.38}, {2, -1.375, -1.38}, {2, 0.125, 0.13},
        {1, 0.05, 0.1},     {0, 0.0, 0.0},     {3, 1.0, 1.0},    {0, 4503599627370497.0, 4503599627370497.0},
        {2, 1e300, 1e300},  {255, 1.5, 1.5},   {200, 1e-300, 0.0},   {20, 1e10, 1e10},  {3, 2.0005, 2.001},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RoundFloat(c.decimals, c.value), c.expected) << c.value;
    // NaN never equals itself, so it needs its own check.
    EXPECT_TRUE(std::isnan(RoundFloat(2, std::nan(""))));
    EXPECT_EQ(RoundFloat(2, std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

// Four or more decimals change nothing, and a negative count acts like 0: with -3, 15000 becomes
// 20000.
TEST(Rounding, RoundCurrency)
{
    struct Case {
        int decimals;
        Currency value, expected;
    } cases[] = {
        {6, 12345, 12345},   {4, 12345, 12345},   {2, 12350, 12400},  {2, -12350, -12400}, {2, 12349, 12300},
        {0, 25000, 30000},   {0, -25000, -30000}, {0, 24999, 20000},  {-3, 15000, 20000},
        // Rounding away from zero would leave the range: toward zero instead.
        {0, std::numeric_limits<Currency>::max(), 9223372036854770000},
        {0, std::numeric_limits<Currency>::min(), -9223372036854770000},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundCurrency(c.decimals, c.value), c.expected) << c.value;
}
