/*
 * Checks that field values turn into byte strings whose unsigned byte order equals the order of
 * the values. A key part is a presence byte, 0 for NULL and 1 for a value, followed by the encoded
 * value; descending parts are bit-inverted. Fixed encodings pin the formats, then pseudo-random
 * values are stored, encoded through the KeyOf helper and compared with CompareBytes against the
 * expected order. The last test covers the byte and number helpers on their own.
 */
#include "engine/storage/values/KeyEncoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/db/values/Bcd.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldDescriptor.h"

using namespace vellum;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Encoded(void (*encode)(std::int32_t, std::uint8_t*), std::int32_t v)
{
    Bytes b(4);
    encode(v, b.data());
    return b;
}

Bytes Float(double v)
{
    Bytes b(8);
    EncodeKeyFloat(v, b.data());
    return b;
}

int Sign(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Lays out the low n bytes of v lowest first, as a record holds them: StoredLE(0x1234, 2) gives 34
// 12, while the key form is 12 34. Negative numbers may arrive sign-extended to 64 bits; cutting
// them to n bytes keeps their two's complement form.
Bytes StoredLE(std::uint64_t v, int n)
{
    Bytes b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}

// One key part (presence byte + value) of a stored value, as the key builder makes it.
Bytes KeyOf(FieldType type, int physicalSize, const Bytes* stored, bool descending, bool caseInsensitive = false)
{
    // The key starts as zeros, which is already the complete key of an ascending NULL. Strings get
    // physicalSize bytes after the presence byte, and a descending string leaves the last one
    // uninverted, which is why the NULL branch below stops one byte short for them.
    Bytes key(1 + static_cast<std::size_t>(FieldKeySize(type, physicalSize)), 0);
    if (stored != nullptr) {
        // The presence byte is set first because a descending encode inverts it together with the
        // value: 01 becomes FE.
        key[0] = 1;
        EncodeFieldKey(type, physicalSize, stored->data(), key.data(), caseInsensitive, descending, 0, 0);
    } else if (descending) {
        // A NULL part of a descending field is inverted like any other.
        InvertKeyBytes(key.data(), type == fldString ? static_cast<std::size_t>(physicalSize) : key.size());
    }
    return key;
}

}  // namespace

TEST(KeyEncoding, GoldenEncodings)
{
    // The sign bit is flipped and the bytes go highest first, so unsigned comparison gives signed
    // order: -1 is FFFFFFFF and becomes 7FFFFFFF, just below 0 at 80000000.
    EXPECT_EQ(Encoded(EncodeKeyInteger, -1), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Encoded(EncodeKeyInteger, 0), (Bytes{0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Encoded(EncodeKeyInteger, 1), (Bytes{0x80, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Encoded(EncodeKeyInteger, INT32_MIN), (Bytes{0x00, 0x00, 0x00, 0x00}));

    Bytes two(2);
    EncodeKeySmallInt(-32768, two.data());
    EXPECT_EQ(two, (Bytes{0x00, 0x00}));
    // Unsigned words need only the byte swap; flipping the top bit would put 65535 below 32767.
    EncodeKeyWord(65535, two.data());
    EXPECT_EQ(two, (Bytes{0xFF, 0xFF}));
    EncodeKeyWord(0x1234, two.data());
    EXPECT_EQ(two, (Bytes{0x12, 0x34}));

    Bytes eight(8);
    EncodeKeyLargeInt(-2, eight.data());
    EXPECT_EQ(eight, (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EncodeKeyCurrency(10000, eight.data());
    EXPECT_EQ(eight, (Bytes{0x80, 0, 0, 0, 0, 0, 0x27, 0x10}));

    EXPECT_EQ(Float(0.0), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    // Both zeros compare equal as numbers, so they have to share one key.
    EXPECT_EQ(Float(-0.0), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    // -1.0 has the bits BFF0000000000000. Negative values have all bits inverted, since a larger
    // magnitude must sort lower; positive ones, as below, only get the sign bit set, so 3FF0
    // becomes BFF0.
    EXPECT_EQ(Float(-1.0), (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Float(1.0), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyEncoding, DescendingSmallIntPartIsInverted)
{
    const Bytes stored = StoredLE(1, 2);
    EXPECT_EQ(KeyOf(fldSmallInt, 2, &stored, false), (Bytes{0x01, 0x80, 0x01}));
    EXPECT_EQ(KeyOf(fldSmallInt, 2, &stored, true), (Bytes{0xFE, 0x7F, 0xFE}));
}

TEST(KeyEncoding, BcdKeysHoldTheCurrencyForm)
{
    auto bcdKey = [](const TBcd& bcd) {
        Bytes stored(BcdRecordSize);
        StoreBcd(bcd, stored.data());
        return KeyOf(fldBcd, 34, &stored, false);
    };
    TBcd a;  // 1.00001 and 1.00009: equal beyond the fourth decimal
    a.Precision = 6;
    a.SignSpecialPlaces = 5;
    // The digits are packed two to a byte: 10 00 01 with five decimal places reads 1.00001.
    a.Fraction[0] = 0x10;
    a.Fraction[1] = 0x00;
    a.Fraction[2] = 0x01;
    TBcd b = a;
    b.Fraction[2] = 0x09;
    EXPECT_EQ(bcdKey(a), bcdKey(b));
    // One presence byte and eight bytes of currency, not the 34 bytes of the stored record. Both
    // values are cut to 1.0000, so their keys cannot tell them apart.
    EXPECT_EQ(bcdKey(a).size(), 9u);
    EXPECT_EQ(bcdKey(a), bcdKey(CurrencyToBcd(4, 10000)));
}

TEST(KeyEncoding, StringPartsAndTheCallersValue)
{
    Bytes stored = {'a', 'b', 0xE9, 0, 'z', 'z'};  // "ab" + e-acute, then leftovers after the zero
    const Bytes original = stored;
    const Bytes key = KeyOf(fldString, 6, &stored, false, true);
    // The bytes after the terminating zero must not reach the key, or equal texts could get
    // different keys.
    EXPECT_EQ(key, (Bytes{1, 'A', 'B', 0xC9, 0, 0, 0}));
    EXPECT_EQ(stored, original);  // upper-cased in the key only

    EXPECT_EQ(KeyOf(fldString, 6, &stored, false), (Bytes{1, 'a', 'b', 0xE9, 0, 0, 0}));
    // Descending: the presence byte and size - 1 bytes inverted, the last byte stays.
    EXPECT_EQ(KeyOf(fldString, 6, &stored, true), (Bytes{0xFE, 0x9E, 0x9D, 0x16, 0xFF, 0xFF, 0}));

    // A value without its zero (damaged record) never runs past the field.
    Bytes full = {'q', 'q', 'q', 'q'};
    // Four bytes hold at most three characters and the zero, so the fourth q is dropped.
    EXPECT_EQ(KeyOf(fldString, 4, &full, false), (Bytes{1, 'q', 'q', 'q', 0}));

    Bytes raw = {9, 8, 7};
    EXPECT_EQ(KeyOf(fldBytes, 3, &raw, false), (Bytes{1, 9, 8, 7}));
    // Raw bytes have no terminating zero, so here the last byte is inverted too: 07 becomes F8.
    EXPECT_EQ(KeyOf(fldBytes, 3, &raw, true), (Bytes{0xFE, 0xF6, 0xF7, 0xF8}));
}

TEST(KeyEncoding, DescriptorFormUsesTypeAndPhysicalSize)
{
    TFieldDescriptor field;
    field.FieldType = fldInteger;
    field.PhysicalSize = 4;
    const Bytes stored = StoredLE(static_cast<std::uint32_t>(-1), 4);
    Bytes key(5, 0);
    key[0] = 1;
    EncodeFieldKey(field, stored.data(), key.data(), false, false, 0, 0);
    EXPECT_EQ(key, (Bytes{1, 0x7F, 0xFF, 0xFF, 0xFF}));
}

// For every type: the order of two values is the order of their keys, reversed for
// descending, NULL before every value.
TEST(KeyEncoding, KeyOrderIsValueOrder)
{
    std::mt19937_64 random(11);
    struct TypeCase {
        FieldType type;
        int size;
        std::vector<double> extremes;
    };
    const std::vector<TypeCase> types = {
        {fldSmallInt, 2, {-32768, -1, 0, 1, 32767}},
        {fldWord, 2, {0, 1, 65535}},
        {fldBoolean, 2, {0, 1}},
        {fldInteger, 4, {double(INT32_MIN), -1, 0, 1, double(INT32_MAX)}},
        {fldDate, 4, {1, 693594, 3652059}},
        {fldTime, 4, {0, 1, 86399999}},
        {fldLargeInt, 8, {-9223372036854775808.0, -1, 0, 1, 9223372036854775807.0}},
        {fldFloat, 8, {-std::numeric_limits<double>::infinity(), -1e308, -1, -1e-300, -0.0, 0.0, 1e-300,
                       std::numeric_limits<double>::denorm_min(), 1, 1e308, std::numeric_limits<double>::infinity()}},
        {fldTimestamp, 8, {86400000.0, 693594.0 * 86400000.0, 3652059.0 * 86400000.0}},
        {fldBcd, 34, {-922337203685477.0, -1, -0.0001, 0, 0.0001, 1, 922337203685477.0}},
    };
    for (const TypeCase& t : types) {
        SCOPED_TRACE(int(t.type));
        std::vector<double> values = t.extremes;
        for (int i = 0; i < 300; ++i) {
            // The cast to signed gives both signs; the cases that use r then fold it into a range
            // for their type, as fmod(r, 32768) stays between -32767 and 32767.
            const double r = static_cast<double>(static_cast<std::int64_t>(random()));
            switch (t.type) {
            case fldSmallInt: values.push_back(std::fmod(r, 32768)); break;
            case fldWord: values.push_back(std::fabs(std::fmod(r, 65536))); break;
            case fldBoolean: values.push_back(double(random() % 2)); break;
            case fldInteger:
            case fldTime: values.push_back(std::fmod(r, 2147483648.0)); break;
            case fldDate: values.push_back(double(1 + random() % 3652059)); break;
            case fldLargeInt: values.push_back(double(static_cast<std::int64_t>(random()) >> (random() % 60))); break;
            case fldFloat: values.push_back(std::ldexp(std::fmod(r, 1e6), static_cast<int>(random() % 200) - 100)); break;
            case fldTimestamp: values.push_back(std::floor(std::fabs(std::fmod(r, 3.1e14)))); break;
            // Whole ten-thousandths, so a value survives the four decimals of the key and the
            // order stays exact.
            default: values.push_back(std::trunc(std::fmod(r, 1e12)) / 10000); break;
            }
        }
        auto stored = [&](double v) {
            switch (t.type) {
            case fldSmallInt:
            case fldWord:
            case fldBoolean: return StoredLE(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 2);
            case fldInteger:
            case fldDate:
            case fldTime: return StoredLE(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 4);
            case fldLargeInt:
                // The largest extreme is rounded to 2^63 as a double, which does not fit a signed
                // 64-bit integer, so it is replaced before the cast.
                return StoredLE(v >= 9223372036854775807.0 ? std::uint64_t(INT64_MAX)
                                                            : static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 8);
            case fldBcd: {
                Bytes b(BcdRecordSize);
                // Rounding matters because v * 10000 may fall slightly beside the whole number,
                // and a plain cast could then drop a unit.
                StoreBcd(CurrencyToBcd(4, static_cast<Currency>(std::llround(v * 10000))), b.data());
                return b;
            }
            default: return StoredLE(std::bit_cast<std::uint64_t>(v), 8);
            }
        };
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Bytes a = stored(values[i]);
            const Bytes ka = KeyOf(t.type, t.size, &a, false);
            const Bytes kad = KeyOf(t.type, t.size, &a, true);
            const Bytes nullKey = KeyOf(t.type, t.size, nullptr, false);
            const Bytes nullKeyDesc = KeyOf(t.type, t.size, nullptr, true);
            ASSERT_EQ(CompareBytes(nullKey.data(), ka.data(), ka.size()), -1);
            // The inverted NULL key starts with FF and a value with FE, so in plain byte order
            // NULL comes last; the descending compare turns that round.
            ASSERT_EQ(CompareBytes(nullKeyDesc.data(), kad.data(), kad.size(), true), -1);
            for (std::size_t j = 0; j < values.size(); j += 7) {
                const Bytes b = stored(values[j]);
                const int expected = Sign(values[i] == 0 ? 0.0 : values[i], values[j] == 0 ? 0.0 : values[j]);
                ASSERT_EQ(CompareBytes(ka.data(), KeyOf(t.type, t.size, &b, false).data(), ka.size()), expected)
                    << values[i] << " vs " << values[j];
                ASSERT_EQ(CompareBytes(kad.data(), KeyOf(t.type, t.size, &b, true).data(), kad.size()), -expected)
                    << values[i] << " vs " << values[j];
                // Reading a descending index with a descending compare gives the ascending order.
                ASSERT_EQ(CompareBytes(kad.data(), KeyOf(t.type, t.size, &b, true).data(), kad.size(), true), expected);
            }
        }
    }
}

TEST(KeyEncoding, StringKeysOrderAsLanguageZero)
{
    std::mt19937_64 random(5);
    const int size = 9;  // 8 characters and the zero
    auto stored = [&](const std::string& s) {
        Bytes b(static_cast<std::size_t>(size), 0);
        // At most 8 characters are copied into 9 zeroed bytes, so a terminating zero always
        // remains.
        std::memcpy(b.data(), s.data(), s.size());
        return b;
    };
    std::vector<std::string> values = {"", "a", "ab", "abc", "B", "b", "\xFF\xFF", "zzzzzzzz"};
    for (int i = 0; i < 200; ++i) {
        std::string s(random() % 9, ' ');
        for (char& c : s) c = static_cast<char>(1 + random() % 255);
        values.push_back(s);
    }
    for (bool insensitive : {false, true}) {
        for (const auto& x : values) {
            for (std::size_t j = 0; j < values.size(); j += 5) {
                const auto& y = values[j];
                const int expected = CompareLocaleText(0, 0, x.c_str(), insensitive, 0, y.c_str());
                const Bytes sx = stored(x), sy = stored(y);
                // size + 1 covers the presence byte and the whole field. The last byte is 0 in
                // both keys, also when descending, so leaving it uninverted does not disturb the
                // order.
                ASSERT_EQ(CompareBytes(KeyOf(fldString, size, &sx, false, insensitive).data(),
                                       KeyOf(fldString, size, &sy, false, insensitive).data(), size + 1),
                          expected);
                ASSERT_EQ(CompareBytes(KeyOf(fldString, size, &sx, true, insensitive).data(),
                                       KeyOf(fldString, size, &sy, true, insensitive).data(), size + 1),
                          -expected);
            }
        }
    }
}

TEST(KeyEncoding, ByteHelpers)
{
    const std::uint8_t a[] = {1, 2};
    const std::uint8_t b[] = {1, 3};
    EXPECT_EQ(CompareBytes(a, b, 2), -1);
    EXPECT_EQ(CompareBytes(a, b, 2, true), 1);
    EXPECT_EQ(CompareBytes(a, b, 1), 0);
    EXPECT_EQ(CompareBytes(b, a, 2), 1);
    EXPECT_EQ(CompareBytes(nullptr, b, 2), 1);
    EXPECT_EQ(CompareBytes(a, b, 0), 0);
    const std::uint8_t high[] = {0x80};
    const std::uint8_t low[] = {0x7F};
    EXPECT_EQ(CompareBytes(high, low, 1), 1);  // unsigned
    // Every length, short or long, orders as the bytes do: the first difference decides,
    // wherever it lies, and only the n bytes given count.
    for (std::size_t n = 1; n <= 40; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            std::vector<std::uint8_t> x(n + 1, 0x5A), y(n + 1, 0x5A);
            // The bytes just past n differ, so reading one too many would show up in the equal
            // case.
            x[n] = 0;
            y[n] = 0xFF;
            EXPECT_EQ(CompareBytes(x.data(), y.data(), n), 0) << n;
            x[at] = 0x80;
            y[at] = 0x7F;
            EXPECT_EQ(CompareBytes(x.data(), y.data(), n), 1) << n << " at " << at;
            EXPECT_EQ(CompareBytes(y.data(), x.data(), n), -1) << n << " at " << at;
            EXPECT_EQ(CompareBytes(x.data(), y.data(), n, true), -1) << n << " at " << at;
            if (at + 1 < n) {
                // The later byte now favours y. An implementation that compares several bytes as
                // one little-endian word would let it win; the first difference has to.
                y[at + 1] = 0xFF;
                EXPECT_EQ(CompareBytes(x.data(), y.data(), n), 1) << n << " at " << at;
            }
        }
    }

    std::vector<std::uint8_t> k1(300, 7), k2(300, 7);
    // The count stops at 254 although all 300 bytes agree.
    EXPECT_EQ(CommonPrefixLength(k1.data(), k2.data(), 300), 254u);
    k2[10] = 8;
    EXPECT_EQ(CommonPrefixLength(k1.data(), k2.data(), 300), 10u);
    EXPECT_EQ(CommonPrefixLength(k1.data(), k2.data(), 5), 5u);

    std::vector<std::uint8_t> z(300, 0);
    z[0] = 1;
    // The pointer names the last byte and the count runs backwards. Of the 299 zeros 254 are
    // reported, the same cap as for the prefix; in the next call the 1 at index 0 stops it after
    // nine.
    EXPECT_EQ(TrailingZeroCount(&z[299], 300), 254u);
    EXPECT_EQ(TrailingZeroCount(&z[9], 10), 9u);
    EXPECT_EQ(TrailingZeroCount(&z[0], 1), 0u);

    std::vector<std::uint8_t> fill(300, 9);
    ZeroFill(fill.data(), 255);
    EXPECT_EQ(fill[254], 0);
    EXPECT_EQ(fill[255], 9);

    std::uint8_t inv[] = {0, 1, 255};
    InvertKeyBytes(inv, 3);
    EXPECT_EQ(inv[0], 255);
    EXPECT_EQ(inv[1], 254);
    EXPECT_EQ(inv[2], 0);

    EXPECT_EQ(CompareIntegers(-5, 3), -1);
    EXPECT_EQ(CompareIntegers(3, 3), 0);
    EXPECT_EQ(MaxWord(1, 65535), 65535);
    EXPECT_EQ(MinSmallInt(-1, 1), -1);
    EXPECT_EQ(MaxCurrency(-5, 5), 5);
    EXPECT_EQ(MinFloat(-0.5, 0.5), -0.5);
    EXPECT_EQ(MaxByte(200, 100), 200);

    std::vector<int> source;
    source.reserve(40);
    // Assigning the list keeps the reserved room, so source has size 3 and a capacity of at least
    // 40, which the target has to take over.
    source = {1, 2, 3};
    source.reserve(40);
    std::vector<int> target(100, 9);
    CopyList(source, target);
    EXPECT_EQ(target, source);
    EXPECT_EQ(target.capacity(), source.capacity());  // also when the target had more
}
