// Field values from stored bytes to every reader and back, per field type, over an in-memory table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/db/base/DbErrors.h"
#include "platform/db/fields/FieldClasses.h"
#include "platform/db/fields/StoredBytes.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/NumberText.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;

// What one reader gives: a text, "convert: <message>", "database: <message>" or "variant".
std::string Outcome(const std::function<std::string()>& read)
{
    // The prefix tells which of the two error types was raised, so a case fails when the type is
    // wrong even if the message is right. Other exceptions pass through and fail the test.
    try {
        return read();
    } catch (const platform::EConvertError& e) {
        return std::string("convert: ") + e.what();
    } catch (const platform::EDatabaseError& e) {
        return std::string("database: ") + e.what();
    }
}

std::string VariantText(const Variant& v)
{
    // Keeps a Null apart from an empty string, which would otherwise both read as empty text.
    if (v.IsNull()) return "Null";
    return v.AsString();
}

// ReadAll and the expected values in the cases fill these members by position, so a change of
// order here must be made there too.
struct Readers {
    std::string asString, text, display, value, asInteger, asFloat, asCurrency, asBoolean, asDateTime;
};

Readers ReadAll(TField& f)
{
    // Each reader has its own Outcome, so one that refuses does not hide the results of the
    // others. AsCurrency is printed as its raw whole number, which counts ten-thousandths: 2.5
    // prints as 25000.
    return {Outcome([&] { return f.AsString(); }),
            Outcome([&] { return f.Text(); }),
            Outcome([&] { return f.DisplayText(); }),
            Outcome([&] { return VariantText(f.Value()); }),
            Outcome([&] { return std::to_string(f.AsInteger()); }),
            Outcome([&] { return FloatToStr(f.AsFloat()); }),
            Outcome([&] { return std::to_string(f.AsCurrency()); }),
            Outcome([&] { return std::string(f.AsBoolean() ? "true" : "false"); }),
            Outcome([&] { return FloatToStr(f.AsDateTime()); })};
}

class FieldValues : public ::testing::Test {
protected:
    // Makes a table with one field per type and leaves it in an appended record, because values
    // can be set only in edit or insert mode. All fields start as NULL.
    void SetUp() override
    {
        table.FieldDefs().Add("S", ftString, 5);
        table.FieldDefs().Add("Small", ftSmallint);
        table.FieldDefs().Add("Int", ftInteger);
        table.FieldDefs().Add("Word", ftWord);
        table.FieldDefs().Add("Large", ftLargeint);
        table.FieldDefs().Add("Bool", ftBoolean);
        table.FieldDefs().Add("Float", ftFloat);
        table.FieldDefs().Add("Money", ftCurrency);
        // For this type the size is the number of decimals, not a length.
        table.FieldDefs().Add("Bcd", ftBCD, 2);
        table.FieldDefs().Add("Date", ftDate);
        table.FieldDefs().Add("Time", ftTime);
        table.FieldDefs().Add("Stamp", ftDateTime);
        table.FieldDefs().Add("Bytes", ftBytes, 3);
        table.FieldDefs().Add("Memo", ftMemo);
        table.FieldDefs().Add("Blob", ftBlob);
        table.FieldDefs().Add("Adt", ftADT);
        table.Open();
        table.Append();
    }
    TField& F(const char* name) { return table.FieldByName(name); }
    template <typename T>
    void Store(const char* name, T value)
    {
        // SetData gets only an address, so T must be exactly the stored form of the field's type:
        // 16 bits for ftBoolean, a double for ftCurrency. A wrong T would give it the wrong bytes.
        F(name).SetData(&value);
    }

    // The framework builds a new fixture for every test, so no test sees another's values.
    TMemTable table{nullptr};
};

const char* Mismatch(const char* field)
{
    // The text is shared and the next call overwrites it. A caller must copy it at once, as the
    // string members of Readers do before the next Mismatch in the same list runs.
    static std::string text;
    text = std::string("database: Invalid type conversion for field '") + field + "'";
    return text.c_str();
}

TEST_F(FieldValues, FromStoredBytesToEveryReader)
{
    Store<std::int16_t>("Small", -12);
    Store<std::int32_t>("Int", 70000);
    Store<std::uint16_t>("Word", 65535);
    // 2 to the power 40 does not fit 32 bits, so AsInteger has to refuse it while the text and
    // float readers give it in full.
    Store<std::int64_t>("Large", std::int64_t{1} << 40);
    // A stored value other than 0 and 1 still reads as True.
    Store<std::uint16_t>("Bool", 7);
    Store<double>("Float", 2.5);
    Store<double>("Money", 1234.5);
    std::uint8_t bcd[BcdRecordSize];
    // The currency 123456 stands for 12.3456; with two decimals it is rounded to 12.35, so
    // AsCurrency later gives 123500.
    StoreBcd(CurrencyToBcd(2, 123456), bcd);
    F("Bcd").SetData(bcd);
    Store<std::int32_t>("Date", 731645);  // 3/5/2004
    // Milliseconds since midnight: 46,860,000 for 13:01.
    Store<std::int32_t>("Time", 13 * 3600000 + 60000);
    // Milliseconds as well, with the day number in front. Day 731645 reads as the date-time 38051,
    // and the 6 hours add a quarter of a day.
    Store<double>("Stamp", 731645.0 * 86400000 + 6 * 3600000);
    F("S").SetAsString("abc");
    // Two characters in a field of three bytes; the rest is filled with a zero byte, which
    // AsString gives back too.
    F("Bytes").SetAsString("xy");

    struct Case {
        const char* field;
        Readers expected;
    };
    // AsInteger rounds, so 2.5 gives 3 and 12.35 gives 12. Only Money shows a display text with
    // two fixed decimals. A Time read through Value becomes a full date-time, so its text also
    // carries day zero, 12/30/1899. Date refuses AsInteger but gives its day number as a float.
    const Case cases[] = {
        {"S", {"abc", "abc", "abc", "abc", "convert: 'abc' is not a valid integer value",
               "convert: 'abc' is not a valid floating point value",
               "convert: 'abc' is not a valid floating point value", "convert: 'abc' is not a valid boolean",
               "convert: 'abc' is not a valid date and time"}},
        {"Small", {"-12", "-12", "-12", "-12", "-12", "-12", "-120000", Mismatch("Small"), Mismatch("Small")}},
        {"Int", {"70000", "70000", "70000", "70000", "70000", "70000", "700000000", Mismatch("Int"), Mismatch("Int")}},
        {"Word", {"65535", "65535", "65535", "65535", "65535", "65535", "655350000", Mismatch("Word"), Mismatch("Word")}},
        {"Large", {"1099511627776", "1099511627776", "1099511627776", "1099511627776",
                   "database: Value 1099511627776 is out of range for field Large", "1099511627776",
                   "10995116277760000", Mismatch("Large"), Mismatch("Large")}},
        {"Bool", {"True", "True", "True", "True", Mismatch("Bool"), Mismatch("Bool"), Mismatch("Bool"), "true",
                  Mismatch("Bool")}},
        {"Float", {"2.5", "2.5", "2.5", "2.5", "3", "2.5", "25000", Mismatch("Float"), Mismatch("Float")}},
        {"Money", {"1234.5", "1234.5", "1234.50", "1234.5", "1235", "1234.5", "12345000", Mismatch("Money"),
                   Mismatch("Money")}},
        // Two decimals: the record is written rounded.
        {"Bcd", {"12.35", "12.35", "12.35", "12.35", "12", "12.35", "123500", Mismatch("Bcd"), Mismatch("Bcd")}},
        {"Date", {"3/5/2004", "3/5/2004", "3/5/2004", "3/5/2004", Mismatch("Date"), "38051", Mismatch("Date"),
                  Mismatch("Date"), "38051"}},
        {"Time", {"1:01:00 PM", "1:01:00 PM", "1:01:00 PM", "12/30/1899 1:01:00 PM", Mismatch("Time"),
                  FloatToStr(13.0 / 24 + 1.0 / 1440).c_str(), Mismatch("Time"), Mismatch("Time"),
                  FloatToStr(13.0 / 24 + 1.0 / 1440).c_str()}},
        {"Stamp", {"3/5/2004 6:00:00 AM", "3/5/2004 6:00:00 AM", "3/5/2004 6:00:00 AM", "3/5/2004 6:00:00 AM",
                   Mismatch("Stamp"), "38051.25", Mismatch("Stamp"), Mismatch("Stamp"), "38051.25"}},
        {"Bytes", {std::string("xy\0", 3), std::string("xy\0", 3), "(Bytes)", std::string("xy\0", 3),
                   Mismatch("Bytes"), Mismatch("Bytes"), Mismatch("Bytes"), Mismatch("Bytes"), Mismatch("Bytes")}},
    };
    for (const Case& c : cases) {
        const Readers r = ReadAll(F(c.field));
        EXPECT_EQ(r.asString, c.expected.asString) << c.field;
        EXPECT_EQ(r.text, c.expected.text) << c.field;
        EXPECT_EQ(r.display, c.expected.display) << c.field;
        EXPECT_EQ(r.value, c.expected.value) << c.field;
        EXPECT_EQ(r.asInteger, c.expected.asInteger) << c.field;
        EXPECT_EQ(r.asFloat, c.expected.asFloat) << c.field;
        EXPECT_EQ(r.asCurrency, c.expected.asCurrency) << c.field;
        EXPECT_EQ(r.asBoolean, c.expected.asBoolean) << c.field;
        EXPECT_EQ(r.asDateTime, c.expected.asDateTime) << c.field;
    }
    EXPECT_EQ(table.FindField("Adt"), nullptr);  // a type without a field class makes no field
}

TEST_F(FieldValues, NullReadsEmptyAndZero)
{
    // Nothing has been stored in the appended record, so these fields are still NULL.
    for (const char* name : {"S", "Small", "Int", "Float", "Bcd", "Date", "Time", "Stamp", "Bytes"}) {
        TField& f = F(name);
        EXPECT_TRUE(f.IsNull()) << name;
        EXPECT_EQ(f.AsString(), "") << name;
        EXPECT_EQ(f.Text(), "") << name;
        EXPECT_EQ(f.DisplayText(), "") << name;
        EXPECT_TRUE(f.Value().IsNull()) << name;
    }
    EXPECT_EQ(F("Int").AsInteger(), 0);
    // A memo or blob shows a placeholder even when NULL; the mixed case marks the empty memo,
    // while a filled one shows (MEMO).
    EXPECT_EQ(F("Memo").DisplayText(), "(Memo)");
    EXPECT_EQ(F("Blob").DisplayText(), "(Blob)");
}

TEST_F(FieldValues, SettersRoundTripAndRefuse)
{
    struct Case {
        const char* field;
        const char* text;
        const char* back;  // AsString after SetText, or the error
    };
    // Text too long is cut, to 5 characters in S and 3 bytes in Bytes, while a number out of range
    // is refused. Bcd rounds to its two decimals, so 12.34567 comes back as 12.35, but 1E30 is
    // refused as a conversion error. Spaces around a number and the case of a boolean do not
    // matter, and times come back in the 12-hour form.
    const Case cases[] = {
        {"S", "abcdefg", "abcde"},
        {"Small", " -32768 ", "-32768"},
        {"Small", "32768", "database: Value 32768 is out of range for field Small"},
        {"Word", "-1", "database: Value -1 is out of range for field Word"},
        {"Int", "12x", "convert: '12x' is not a valid integer value"},
        {"Large", "-9223372036854775808", "-9223372036854775808"},
        {"Bool", "fAlSe", "False"},
        {"Bool", "maybe", "convert: 'maybe' is not a valid boolean"},
        {"Float", "1.5E-7", "1.5E-7"},
        {"Float", "1,5", "convert: '1,5' is not a valid floating point value"},
        {"Money", "0.125", "0.125"},
        {"Bcd", "12.34567", "12.35"},
        {"Bcd", "1E30", "convert: '1E30' is not a valid floating point value"},
        {"Date", "12/31/9999", "12/31/9999"},
        {"Date", "2/29/2001", "convert: '2/29/2001' is not a valid date"},
        {"Time", "23:15", "11:15:00 PM"},
        {"Time", "25:00", "convert: '25:00' is not a valid time"},
        {"Stamp", "1/2/2003 4:05 am", "1/2/2003 4:05:00 AM"},
        {"Stamp", "1/2/2003 x", "convert: '1/2/2003 x' is not a valid date and time"},
        {"Bytes", "abcd", "abc"},
        {"Memo", "a long text", "a long text"},
    };
    for (const Case& c : cases) {
        TField& f = F(c.field);
        // Several cases share a field, so the value left by the one before is removed first.
        f.Clear();
        const std::string result = Outcome([&] {
            // A refusal here skips the read, and its message becomes the result.
            f.SetText(c.text);
            return f.AsString();
        });
        EXPECT_EQ(result, c.back) << c.field << " " << c.text;
    }
    // Numbers into integer fields: truncated; NaN, infinity and out of range refused.
    F("Int").SetAsFloat(-2.9);
    EXPECT_EQ(F("Int").AsInteger(), -2);
    EXPECT_EQ(Outcome([&] { F("Int").SetAsFloat(std::nan("")); return std::string(); }),
              "database: Value NAN is out of range for field Int");
    EXPECT_EQ(Outcome([&] { F("Small").SetAsFloat(1e10); return std::string(); }),
              "database: Value 10000000000 is out of range for field Small");
    // Just above the largest 64-bit value, about 9.22E18, so it must be refused before it is
    // converted.
    EXPECT_EQ(Outcome([&] { F("Large").SetAsFloat(9.3e18); return std::string(); }),
              "database: Value 9.3E18 is out of range for field Large");
    // An empty string makes the field NULL; so does a Null Variant.
    F("S").SetAsString("");
    EXPECT_TRUE(F("S").IsNull());
    F("Int").SetValue(Variant(5));
    EXPECT_EQ(F("Int").AsInteger(), 5);
    F("Int").SetValue(Variant::Null());
    EXPECT_TRUE(F("Int").IsNull());
    // The time part is dropped, not rounded: 0.9 of a day does not move the date to March 6.
    F("Date").SetAsDateTime(38051.9);
    EXPECT_EQ(F("Date").AsString(), "3/5/2004");
    // Half a day after midnight is noon.
    F("Stamp").SetValue(Variant::FromDateTime(38051.5));
    EXPECT_EQ(F("Stamp").AsString(), "3/5/2004 12:00:00 PM");
    EXPECT_EQ(F("S").DisplayWidth(), 5);
    EXPECT_EQ(F("Stamp").DisplayWidth(), 22);
    // The last case above left text in the memo, hence the upper-case form.
    EXPECT_EQ(F("Memo").DisplayText(), "(MEMO)");
}

TEST_F(FieldValues, InvalidStoredDatesRaiseConvertErrorsOnly)
{
    struct Case {
        const char* field;
        // A double holds both the whole numbers for Date and Time and the NaN for Stamp; it is
        // narrowed before storing where needed.
        double stored;
        const char* message;
    };
    // The values lie just outside the limits. Day 1 is 1/1/0001 and day 3652059 is 12/31/9999, so
    // 0 and 3652060 are refused; a time must be below 86,400,000, the milliseconds of a full day.
    const Case cases[] = {
        {"Date", 0, "Stored value 0 of field Date is not a valid date"},
        {"Date", -1, "Stored value -1 of field Date is not a valid date"},
        {"Date", 3652060, "Stored value 3652060 of field Date is not a valid date"},
        {"Time", -1, "Stored value -1 of field Time is not a valid time"},
        {"Time", 86400000, "Stored value 86400000 of field Time is not a valid time"},
        {"Stamp", std::nan(""), "Stored value NAN of field Stamp is not a valid date and time"},
    };
    for (const Case& c : cases) {
        // Date and Time are stored in 32 bits and Stamp in a double, so the case picks the type
        // that fits its field.
        if (std::string(c.field) == "Stamp")
            Store<double>(c.field, c.stored);
        else
            Store<std::int32_t>(c.field, static_cast<std::int32_t>(c.stored));
        TField& f = F(c.field);
        // Storing the bad value succeeds and it does not count as NULL; the error comes only when
        // it is read.
        EXPECT_FALSE(f.IsNull()) << c.field;
        for (const auto& read : std::vector<std::function<void()>>{[&] { (void)f.Text(); },
                                                                   [&] { (void)f.AsDateTime(); },
                                                                   [&] { (void)f.Value(); }}) {
            bool converted = false;
            try {
                // The inner handler would catch the error if the conversion error were derived
                // from the database error. Only one that passes it and reaches the outer handler
                // counts as converted.
                try {
                    read();
                } catch (const platform::EDatabaseError&) {
                    ADD_FAILURE() << "a database error handler caught it: " << c.field;
                }
            } catch (const platform::EConvertError& e) {
                converted = true;
                EXPECT_STREQ(e.what(), c.message);
            }
            // Also catches a reader that returns a value and raises nothing.
            EXPECT_TRUE(converted) << c.field;
        }
    }
}

TEST_F(FieldValues, WritesOutsideEditingAreRefused)
{
    F("Int").SetAsInteger(1);
    // After the post the table is back in browse state, so the next write must be refused.
    table.Post();
    EXPECT_EQ(Outcome([&] { F("Int").SetAsInteger(2); return std::string(); }),
              "database: Dataset not in edit or insert mode");
    // The refused write has left the posted value as it was.
    EXPECT_EQ(F("Int").AsInteger(), 1);
    EXPECT_EQ(Outcome([&] { table.FieldByName("Nope"); return std::string(); }), "database: Field 'Nope' not found");
}

}  // namespace
