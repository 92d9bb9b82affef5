/*
 * Reads variants of many kinds through the typed accessors and compares each result as text. The
 * conversion test walks a table whose rows pair a value with an accessor's name and the wanted
 * text; Read makes the call and turns a conversion error into the word "error", so good and
 * failing rows share one comparison. A second test covers what text cannot show: null against
 * empty, array items and equality.
 */
#include "platform/db/values/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/db/base/DbErrors.h"
#include "platform/db/values/NumberText.h"

namespace {

using namespace platform::db;

// One reader applied to one value: its text, or "error" when it raises EVariantError.
struct Case {
    Variant value;
    const char* reader;
    const char* expected;
};

// An unknown reader name falls through to "?", which no row expects, so a misspelt name fails its
// row. Exceptions other than EVariantError are not caught here.
std::string Read(const Variant& v, const std::string& reader)
{
    try {
        if (reader == "String") return v.AsString();
        if (reader == "Integer") return std::to_string(v.AsInteger());
        if (reader == "LargeInt") return std::to_string(v.AsLargeInt());
        if (reader == "Float") return FloatToStr(v.AsFloat());
        if (reader == "Currency") return std::to_string(v.AsCurrency());
        if (reader == "Boolean") return v.AsBoolean() ? "true" : "false";
        if (reader == "DateTime") return FloatToStr(v.AsDateTime());
    } catch (const EVariantError& e) {
        // Also pins the message for each failing row; the check is non-fatal, so "error" is still
        // returned.
        EXPECT_STREQ(e.what(), "Invalid variant type conversion");
        return "error";
    }
    return "?";
}

TEST(Variant, Conversions)
{
    // Halves round away from zero: 2.5 reads as 3 and -2.5 as -3. Currency is an integer count of
    // ten-thousandths, so 12.34567 becomes 123457 and FromCurrency(25000) is 2.5, which again
    // reads as 3. In a date the whole part is the day and the fraction the time: 38051 is
    // 3/5/2004, and 6:00 PM adds 0.75.
    const Case cases[] = {
        {Variant(true), "String", "True"},
        {Variant(false), "Integer", "0"},
        {Variant(true), "Float", "1"},
        {Variant(-7), "String", "-7"},
        {Variant(std::int64_t{1} << 40), "String", "1099511627776"},
        {Variant(std::int64_t{1} << 40), "Integer", "error"},
        {Variant(2.5), "Integer", "3"},
        {Variant(-2.5), "Integer", "-3"},
        {Variant(1.5e300), "LargeInt", "error"},
        {Variant(std::nan("")), "Integer", "error"},
        {Variant(0.1), "String", "0.1"},
        {Variant(1e20), "String", "1E20"},
        {Variant(12.34567), "Currency", "123457"},
        {Variant(0.0), "Boolean", "false"},
        {Variant(3), "Boolean", "true"},
        {Variant::FromCurrency(12345), "String", "1.2345"},
        {Variant::FromCurrency(25000), "Integer", "3"},
        {Variant::FromCurrency(-25000), "Integer", "-3"},
        {Variant::FromCurrency(15000), "Float", "1.5"},
        {Variant::FromDateTime(38051.5), "String", "3/5/2004 12:00:00 PM"},
        {Variant::FromDateTime(38051.0), "Float", "38051"},
        {Variant::FromDateTime(1.0), "Boolean", "error"},
        {Variant("42"), "Integer", "42"},
        {Variant(" -42 "), "LargeInt", "-42"},
        {Variant("4x"), "Integer", "error"},
        {Variant("1.25"), "Float", "1.25"},
        {Variant("1.23456"), "Currency", "12346"},
        {Variant("tRuE"), "Boolean", "true"},
        {Variant("yes"), "Boolean", "error"},
        {Variant("3/5/2004"), "DateTime", "38051"},
        {Variant("3/5/2004 6:00 PM"), "DateTime", "38051.75"},
        {Variant("12:00 PM"), "DateTime", "0.5"},
        {Variant("3/35/2004"), "DateTime", "error"},
        {Variant::FromBytes("ab"), "String", "ab"},
        {Variant::FromBytes("ab"), "Integer", "error"},
        {Variant::Null(), "String", "error"},
        {Variant::Null(), "Integer", "error"},
        {Variant(), "Float", "error"},
        {Variant(std::vector<Variant>{Variant(1)}), "String", "error"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.value, c.reader), c.expected) << c.reader << " of " << static_cast<int>(c.value.Type());
}

TEST(Variant, KindsAndArrays)
{
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_FALSE(Variant::Null().IsEmpty());
    EXPECT_TRUE(Variant().IsEmpty());
    const Variant list(std::vector<Variant>{Variant(1), Variant("a")});
    // Fatal on a wrong size, because the next check indexes the second item.
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[1].AsString(), "a");
    EXPECT_THROW(Variant(1).Items(), EVariantError);
    EXPECT_EQ(Variant(1), Variant(1));
    // Equality does not convert: an int 1 and a 64-bit 1 differ, though both hold the same number.
    EXPECT_FALSE(Variant(1) == Variant(std::int64_t{1}));
}

}  // namespace
