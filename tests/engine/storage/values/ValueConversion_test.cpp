/*
 * Checks the conversion of a stored field value from one field type to another, done in place in a
 * single buffer that holds the source before the call and the result after it. Small helpers build
 * the stored bytes of each type, and a table of rows gives source, target and expected bytes for
 * one conversion each. Two further tests pass sizes that don't fit the buffer and random bytes for
 * all pairs of the listed types. Throughout, the tests look not only at the result but also at the
 * bytes behind it, which have to be zero.
 */
#include "engine/storage/values/ValueConversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/db/values/Bcd.h"
#include "platform/db/values/StoredDateTime.h"

using namespace vellum;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, so LE(4464, 2) gives 0x70, 0x11. Keep n at 8 or less, because a shift
// by 64 bits or more is undefined.
Bytes LE(std::uint64_t v, int n)
{
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}
// Takes a wide signed argument so that signed and unsigned values share one helper: I16(-1) and
// I16(65535) both give FF FF.
Bytes I16(std::int64_t v) { return LE(static_cast<std::uint64_t>(v), 2); }
Bytes I32(std::int64_t v) { return LE(static_cast<std::uint64_t>(v), 4); }
Bytes I64(std::int64_t v) { return LE(static_cast<std::uint64_t>(v), 8); }
Bytes F64(double v) { return LE(std::bit_cast<std::uint64_t>(v), 8); }
// The terminating zero is part of the stored string, so Str("ab") is three bytes long. Raw leaves
// it out, for byte fields whose length comes from the size alone.
Bytes Str(const std::string& s) { Bytes b(s.begin(), s.end()); b.push_back(0); return b; }
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The Currency argument counts ten-thousandths, so Money(15000, 2) is the value 1.5. The decimals
// only go into the record and don't scale the amount.
Bytes Money(Currency c, int decimals)
{
    Bytes b(BcdRecordSize);
    StoreBcd(CurrencyToBcd(decimals, c), b.data());
    return b;
}
// Used as the expected value of failed conversions, where it stands for a buffer of nothing but
// zeros.
Bytes None() { return {}; }

// The success flag of the encoding is dropped, so pass only dates that exist.
std::int32_t Day(int y, int m, int d)
{
    std::int32_t date = 0;
    TryEncodeDate(y, m, d, date);
    return date;
}

// One conversion with its input and its expected outcome. Source values are given as stored bytes,
// so a row doesn't depend on the conversion under test to build its input.
struct Row {
    const char* name;
    FieldType from;
    Bytes value;
    // Set it where the size matters in itself, as in "str>bytes", where 5 counts four letters and
    // the zero.
    int fromSize;  // 0: the value's length
    FieldType to;
    // For strings this includes the terminating zero: a date written into 5 bytes becomes "2004"
    // and the zero.
    int toSize;
    // Matters for BCD targets, where it sets the decimals of the result: 1.23456 with 4 decimals
    // becomes 1.2346.
    int toDecimals;
    bool ok;
    Bytes expected;  // the start of the buffer; everything after it must be zero
};

}  // namespace

TEST(ValueConversion, EveryPairOfTheTable)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t march5 = Day(2004, 3, 5);
    // Milliseconds since midnight: 47107 seconds and 5 ms, or 47107005. The rows write this as
    // "13:05:07.5", so the digits after the point are a count of milliseconds, and .5 means 5 ms,
    // not half a second.
    const std::int32_t t130507 = ((13 * 60 + 5) * 60 + 7) * 1000 + 5;
    // A timestamp counts milliseconds with 86400000 to a day, so the rows can subtract t130507
    // from it to reach midnight of the same day.
    const double ts = MakeStoredTimestamp(march5, t130507);

    // Timestamps are rounded to whole milliseconds before they are split. The midnight rows lie
    // 0.3 ms before the next day, so the date has to become march5 + 1 and the time 0; rounding
    // only one of them would be a day off. Conversions to bytes copy the stored form and cut it at
    // the target size, so the integer 0x01020304 in 3 bytes gives 4, 3, 2. A boolean source counts
    // as 1 for any nonzero value, as the row with 7 shows.
    const std::vector<Row> rows = {
        // string
        {"str>date", fldString, Str("2004-03-05"), 0, fldDate, 4, 0, true, I32(march5)},
        {"str>date bad", fldString, Str("2004-02-30"), 0, fldDate, 4, 0, false, None()},
        {"str>time", fldString, Str("13:05:07.5"), 0, fldTime, 4, 0, true, I32(t130507)},
        {"str>timestamp", fldString, Str("2004-03-05 13:05:07.5"), 0, fldTimestamp, 8, 0, true, F64(ts)},
        {"str>timestamp bad", fldString, Str("soon"), 0, fldTimestamp, 8, 0, false, None()},
        {"str>boolean", fldString, Str("True"), 0, fldBoolean, 2, 0, true, I16(1)},
        {"str>boolean bad", fldString, Str("1"), 0, fldBoolean, 2, 0, false, None()},
        {"str>smallint cut", fldString, Str("70000"), 0, fldSmallInt, 2, 0, true, I16(4464)},
        {"str>integer bad", fldString, Str("abc"), 0, fldInteger, 4, 0, false, None()},
        {"str>integer", fldString, Str("-2147483648"), 0, fldInteger, 4, 0, true, I32(INT32_MIN)},
        {"str>word", fldString, Str("65535"), 0, fldWord, 2, 0, true, I16(65535)},
        {"str>largeint", fldString, Str("9223372036854775807"), 0, fldLargeInt, 8, 0, true, I64(INT64_MAX)},
        {"str>float", fldString, Str("1.5E-7"), 0, fldFloat, 8, 0, true, F64(1.5e-7)},
        {"str>bcd", fldString, Str("1.5"), 0, fldBcd, 34, 2, true, Money(15000, 2)},
        {"str>bcd bad", fldString, Str("1,5"), 0, fldBcd, 34, 2, false, None()},
        {"str>bytes", fldString, Str("abcd"), 5, fldBytes, 2, 0, true, Raw("ab")},
        {"str>varbytes", fldString, Str("ab"), 3, fldVarBytes, 10, 0, true, Str("ab")},
        {"str>blob", fldString, Str("ab"), 0, fldBlob, 8, 0, false, None()},
        {"str>type13", fldString, Str("ab"), 0, fldType13, 4, 0, false, None()},
        // date
        {"date>str", fldDate, I32(march5), 4, fldString, 11, 0, true, Str("2004-03-05")},
        {"date>str short", fldDate, I32(march5), 4, fldString, 5, 0, true, Str("2004")},
        {"date>timestamp", fldDate, I32(march5), 4, fldTimestamp, 8, 0, true, F64(march5 * 86400000.0)},
        {"date>bytes", fldDate, I32(march5), 4, fldBytes, 2, 0, true, LE(static_cast<std::uint64_t>(march5), 2)},
        {"date>integer", fldDate, I32(march5), 4, fldInteger, 4, 0, false, None()},
        // boolean
        {"bool>str", fldBoolean, I16(1), 2, fldString, 10, 0, true, Str("True")},
        {"bool>str false", fldBoolean, I16(0), 2, fldString, 10, 0, true, Str("False")},
        {"bool>integer", fldBoolean, I16(7), 2, fldInteger, 4, 0, true, I32(1)},
        {"bool>smallint", fldBoolean, I16(1), 2, fldSmallInt, 2, 0, true, I16(1)},
        {"bool>word", fldBoolean, I16(0), 2, fldWord, 2, 0, true, I16(0)},
        {"bool>largeint", fldBoolean, I16(1), 2, fldLargeInt, 8, 0, true, I64(1)},
        {"bool>bcd", fldBoolean, I16(1), 2, fldBcd, 34, 2, true, Money(10000, 2)},
        {"bool>float", fldBoolean, I16(1), 2, fldFloat, 8, 0, false, None()},
        {"bool>varbytes", fldBoolean, I16(1), 2, fldVarBytes, 8, 0, true, I16(1)},
        // smallint
        {"smallint>str", fldSmallInt, I16(-3), 2, fldString, 10, 0, true, Str("-3")},
        {"smallint>boolean", fldSmallInt, I16(-3), 2, fldBoolean, 2, 0, true, I16(1)},
        {"smallint>integer", fldSmallInt, I16(-3), 2, fldInteger, 4, 0, true, I32(-3)},
        {"smallint>largeint", fldSmallInt, I16(-3), 2, fldLargeInt, 8, 0, true, I64(-3)},
        {"smallint>word", fldSmallInt, I16(-3), 2, fldWord, 2, 0, true, I16(65533)},
        {"smallint>float", fldSmallInt, I16(-32768), 2, fldFloat, 8, 0, true, F64(-32768)},
        {"smallint>bcd", fldSmallInt, I16(-3), 2, fldBcd, 34, 0, true, Money(-30000, 0)},
        {"smallint>bytes", fldSmallInt, I16(-3), 2, fldBytes, 4, 0, true, I16(-3)},
        {"smallint>date", fldSmallInt, I16(3), 2, fldDate, 4, 0, false, None()},
        // integer
        {"integer>str", fldInteger, I32(70000), 4, fldString, 10, 0, true, Str("70000")},
        {"integer>smallint", fldInteger, I32(70000), 4, fldSmallInt, 2, 0, true, I16(4464)},
        {"integer>word", fldInteger, I32(-1), 4, fldWord, 2, 0, true, I16(65535)},
        {"integer>largeint", fldInteger, I32(INT32_MIN), 4, fldLargeInt, 8, 0, true, I64(INT32_MIN)},
        {"integer>float", fldInteger, I32(INT32_MAX), 4, fldFloat, 8, 0, true, F64(INT32_MAX)},
        {"integer>bcd", fldInteger, I32(INT32_MIN), 4, fldBcd, 34, 4, true, Money(INT32_MIN * 10000LL, 4)},
        {"integer>boolean", fldInteger, I32(1), 4, fldBoolean, 2, 0, false, None()},
        {"integer>bytes", fldInteger, I32(0x01020304), 4, fldBytes, 3, 0, true, Bytes{4, 3, 2}},
        // float
        {"float>str", fldFloat, F64(1.5), 8, fldString, 20, 0, true, Str("1.5")},
        {"float>str inf", fldFloat, F64(-inf), 8, fldString, 20, 0, true, Str("-INF")},
        {"float>integer", fldFloat, F64(3.99), 8, fldInteger, 4, 0, true, I32(3)},
        {"float>smallint", fldFloat, F64(-3.99), 8, fldSmallInt, 2, 0, true, I16(-3)},
        {"float>smallint cut", fldFloat, F64(70000.7), 8, fldSmallInt, 2, 0, true, I16(4464)},
        {"float>word", fldFloat, F64(65535.9), 8, fldWord, 2, 0, true, I16(65535)},
        {"float>integer low bits", fldFloat, F64(4294967297.0), 8, fldInteger, 4, 0, true, I32(1)},
        {"float>largeint", fldFloat, F64(-1e18), 8, fldLargeInt, 8, 0, true, I64(-1000000000000000000)},
        {"float>largeint 1e300", fldFloat, F64(1e300), 8, fldLargeInt, 8, 0, false, None()},
        {"float>integer nan", fldFloat, F64(nan), 8, fldInteger, 4, 0, false, None()},
        {"float>smallint inf", fldFloat, F64(inf), 8, fldSmallInt, 2, 0, false, None()},
        {"float>bcd", fldFloat, F64(1.23456), 8, fldBcd, 34, 4, true, Money(12346, 4)},
        {"float>bcd 1e300", fldFloat, F64(1e300), 8, fldBcd, 34, 4, false, None()},
        {"float>bcd nan", fldFloat, F64(nan), 8, fldBcd, 34, 4, false, None()},
        {"float>bytes", fldFloat, F64(1.0), 8, fldBytes, 8, 0, true, F64(1.0)},
        {"float>date", fldFloat, F64(1.0), 8, fldDate, 4, 0, false, None()},
        // BCD
        {"bcd>str", fldBcd, Money(15000, 2), 34, fldString, 20, 0, true, Str("1.5")},
        {"bcd>integer", fldBcd, Money(19999, 4), 34, fldInteger, 4, 0, true, I32(1)},
        {"bcd>smallint", fldBcd, Money(-15000, 4), 34, fldSmallInt, 2, 0, true, I16(-1)},
        {"bcd>word", fldBcd, Money(700000000, 4), 34, fldWord, 2, 0, true, I16(4464)},
        {"bcd>largeint", fldBcd, Money(INT64_MIN, 4), 34, fldLargeInt, 8, 0, true, I64(INT64_MIN / 10000)},
        {"bcd>float", fldBcd, Money(15000, 4), 34, fldFloat, 8, 0, true, F64(1.5)},
        {"bcd>boolean", fldBcd, Money(10000, 4), 34, fldBoolean, 2, 0, false, None()},
        {"bcd>bytes", fldBcd, Money(10000, 4), 34, fldBytes, 2, 0, true, Bytes{32, 4}},
        // bytes and varbytes
        {"bytes>str", fldBytes, Raw("abc"), 3, fldString, 3, 0, true, Str("ab")},
        {"bytes>str full", fldBytes, Raw("abc"), 3, fldString, 10, 0, true, Str("abc")},
        {"bytes>integer", fldBytes, Raw("\x01\x02\x03\x04\x05"), 5, fldInteger, 4, 0, true, I32(0x04030201)},
        {"varbytes>bytes", fldVarBytes, Raw("abcdef"), 6, fldBytes, 4, 0, true, Raw("abcd")},
        {"bytes>blob", fldBytes, Raw("ab"), 2, fldBlob, 8, 0, false, None()},
        {"bytes>type14", fldBytes, Raw("ab"), 2, fldType14, 10, 0, false, None()},
        // time
        {"time>str", fldTime, I32(t130507), 4, fldString, 20, 0, true, Str("13:05:07.5")},
        {"time>timestamp", fldTime, I32(t130507), 4, fldTimestamp, 8, 0, true, F64(MakeStoredTimestamp(DateDelta, t130507))},
        {"time>date", fldTime, I32(t130507), 4, fldDate, 4, 0, false, None()},
        {"time>bytes", fldTime, I32(t130507), 4, fldVarBytes, 4, 0, true, I32(t130507)},
        // timestamp
        {"timestamp>str", fldTimestamp, F64(ts), 8, fldString, 30, 0, true, Str("2004-03-05 13:05:07.5")},
        {"timestamp>date", fldTimestamp, F64(ts), 8, fldDate, 4, 0, true, I32(march5)},
        {"timestamp>time", fldTimestamp, F64(ts + 0.6), 8, fldTime, 4, 0, true, I32(t130507 + 1)},
        {"timestamp>date midnight", fldTimestamp, F64(ts - t130507 + 86400000.0 - 0.3), 8, fldDate, 4, 0, true, I32(march5 + 1)},
        {"timestamp>time midnight", fldTimestamp, F64(ts - t130507 + 86400000.0 - 0.3), 8, fldTime, 4, 0, true, I32(0)},
        {"timestamp>date nan", fldTimestamp, F64(nan), 8, fldDate, 4, 0, false, None()},
        {"timestamp>integer", fldTimestamp, F64(ts), 8, fldInteger, 4, 0, false, None()},
        // word
        {"word>str", fldWord, I16(65535), 2, fldString, 10, 0, true, Str("65535")},
        {"word>boolean", fldWord, I16(2), 2, fldBoolean, 2, 0, true, I16(1)},
        {"word>smallint", fldWord, I16(65535), 2, fldSmallInt, 2, 0, true, I16(-1)},
        {"word>integer", fldWord, I16(65535), 2, fldInteger, 4, 0, true, I32(65535)},
        {"word>largeint", fldWord, I16(65535), 2, fldLargeInt, 8, 0, true, I64(65535)},
        {"word>float", fldWord, I16(65535), 2, fldFloat, 8, 0, true, F64(65535)},
        {"word>bcd", fldWord, I16(65535), 2, fldBcd, 34, 0, true, Money(655350000, 0)},
        // largeint
        {"largeint>str", fldLargeInt, I64(INT64_MIN), 8, fldString, 30, 0, true, Str("-9223372036854775808")},
        {"largeint>smallint", fldLargeInt, I64(0x123456789), 8, fldSmallInt, 2, 0, true, I16(0x6789)},
        {"largeint>integer", fldLargeInt, I64(0x123456789), 8, fldInteger, 4, 0, true, I32(0x23456789)},
        {"largeint>word", fldLargeInt, I64(-1), 8, fldWord, 2, 0, true, I16(65535)},
        {"largeint>float", fldLargeInt, I64(INT64_MAX), 8, fldFloat, 8, 0, true, F64(9223372036854775807.0)},
        {"largeint>bcd", fldLargeInt, I64(922337203685477), 8, fldBcd, 34, 4, true, Money(9223372036854770000, 4)},
        {"largeint>bcd range", fldLargeInt, I64(922337203685478), 8, fldBcd, 34, 4, false, None()},
        {"largeint>boolean", fldLargeInt, I64(1), 8, fldBoolean, 2, 0, false, None()},
        // types without conversions
        {"blob>str", fldBlob, I64(0x0102), 8, fldString, 10, 0, true, None()},
        {"type13>str", fldType13, I32(5), 4, fldString, 10, 0, false, None()},
        {"type14>bytes", fldType14, I32(5), 10, fldBytes, 10, 0, false, None()},
        // equal types
        {"str>str cut", fldString, Str("abcdef"), 7, fldString, 3, 0, true, Str("ab")},
        {"str>str zero size", fldString, Str("abcdef"), 7, fldString, 0, 0, true, None()},
        {"bytes>bytes", fldBytes, Raw("abcdef"), 6, fldBytes, 4, 0, true, Raw("abcd")},
        {"integer>integer", fldInteger, I32(-5), 4, fldInteger, 4, 0, true, I32(-5)},
    };

    for (const Row& row : rows) {
        // Adds the row's name to each failure message, since all rows share the same checks.
        SCOPED_TRACE(row.name);
        std::uint8_t buffer[ValueBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer, row.value.data(), row.value.size());
        // Puts junk behind values that aren't strings, so a conversion that reads beyond its
        // source or leaves old bytes standing shows up in the comparison. The last byte of the
        // buffer stays zero. Strings keep the zeros from the first memset.
        if (row.from != fldString) std::memset(buffer + row.value.size(), 0xEE, sizeof buffer - row.value.size() - 1);
        const int fromSize = row.fromSize ? row.fromSize : static_cast<int>(row.value.size());
        // Mind the argument order: the decimals come before the target size, and the target type
        // comes last, away from the source type.
        const bool ok = ConvertFieldValue(row.from, fromSize, buffer, row.toDecimals, row.toSize, row.to);
        EXPECT_EQ(ok, row.ok);
        Bytes expected = row.expected;
        // Strings and byte fields go on to the comparison even when both types are equal, because
        // they can still be cut to the target size. For the other types the 0xEE fill is still in
        // place, so the check for zeros would fail.
        if (row.from == row.to && row.from != fldString && row.from != fldBytes && row.from != fldVarBytes) {
            // Equal fixed types stay as they are: the whole buffer is untouched.
            continue;
        }
        // Fills up with zeros to the full buffer, so the comparison covers the tail as well. For a
        // failed row this demands that the whole buffer was cleared, source included.
        expected.resize(ValueBufferSize, 0);
        EXPECT_EQ(Bytes(buffer, buffer + ValueBufferSize), expected);
    }
}

TEST(ValueConversion, OversizedSizesStayInsideTheBuffer)
{
    std::uint8_t buffer[ValueBufferSize];
    std::memset(buffer, 'x', sizeof buffer);  // no terminating zero at all
    // Both sizes are far beyond the buffer and no zero ends the text, so only a limit inside the
    // conversion can stop the copy. The last byte must then become the terminator.
    EXPECT_TRUE(ConvertFieldValue(fldString, 100000, buffer, 0, 100000, fldString));
    EXPECT_EQ(buffer[ValueBufferSize - 1], 0);
    std::memset(buffer, 'x', sizeof buffer);
    // A negative source size has to act as an empty value, which gives an empty string and still
    // reports success.
    EXPECT_TRUE(ConvertFieldValue(fldBytes, -5, buffer, 0, 1000, fldString));
    EXPECT_EQ(buffer[0], 0);
    std::memset(buffer, '7', sizeof buffer);
    EXPECT_FALSE(ConvertFieldValue(fldString, 100000, buffer, 0, 4, fldInteger));  // 251 digits overflow
}

// Damaged stored values of every type into every type: answers, never undefined behaviour
// (the suite runs under the sanitizers), and the bytes behind the target stay zero.
TEST(ValueConversion, ArbitraryBytesForEveryPair)
{
    // Plain numbers stand among the named types to try other codes too. The 19 entries give 361
    // pairs, and 20 rounds each make 7220 conversions.
    const FieldType types[] = {0, fldString, fldDate, fldBlob, fldBoolean, fldSmallInt, fldInteger, fldFloat, fldBcd,
                               fldBytes, fldTime, fldTimestamp, fldWord, fldType13, fldType14, fldVarBytes, 16, fldLargeInt, 200};
    // With a fixed seed the run is repeatable, but adding a type or a draw shifts all the values
    // that follow.
    std::mt19937_64 random(3);
    for (FieldType from : types) {
        for (FieldType to : types) {
            for (int round = 0; round < 20; ++round) {
                std::uint8_t buffer[ValueBufferSize];
                for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
                // Even rounds are sure to contain a zero somewhere, so string sources end inside
                // the buffer. Odd rounds may have none and test the unterminated case.
                if (round % 2 == 0) buffer[random() % ValueBufferSize] = 0;
                // Both sizes run from 0 to 259 and are drawn without regard to the type, so they
                // often disagree with its real width.
                const int fromSize = static_cast<int>(random() % 260);
                const int toSize = static_cast<int>(random() % 260);
                const bool ok = ConvertFieldValue(from, fromSize, buffer, static_cast<int>(random() % 40), toSize, to);
                // Equal types are left out because fixed ones keep their random bytes. A
                // successful conversion to BCD is not checked for its tail either, but a failed
                // one is.
                if (from != to && (!ok || to != fldBcd)) {
                    // A BCD record takes 34 bytes whatever toSize says. For the others the size is
                    // capped, so the loop below never reads outside the buffer.
                    const int end = std::min<int>(to == fldBcd ? 34 : toSize, static_cast<int>(ValueBufferSize));
                    // Starts at byte 8 or later, because a fixed type may write its full width, up
                    // to 8 bytes, even when the random toSize is smaller. With toSize 3 and a
                    // float target, bytes 3 to 7 may rightly be nonzero.
                    for (int i = std::max(end, 8); i < static_cast<int>(ValueBufferSize); ++i)
                        ASSERT_EQ(buffer[i], 0) << int(from) << ">" << int(to) << " at " << i;
                }
            }
        }
    }
}
