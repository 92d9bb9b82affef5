/*
 * Checks how stored values turn into text and how text is read back: dates, times, timestamps,
 * floats, currency, integers and booleans. A date is a day count, a time is the milliseconds of
 * its day, and a timestamp is a double holding both as milliseconds. The first two tests pin that
 * encoding to known numbers, because later tests build their expected values with the same
 * encoders through Date and Time. Texts that must fail are given both to the validator and to the
 * reader, so the two cannot drift apart. The locale test changes process-wide state and puts it
 * back before it ends.
 */
#include "engine/storage/values/ValueText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "platform/db/values/StoredDateTime.h"
#include "platform/win/Exceptions.h"

using namespace vellum;

namespace {

std::string S(const ShortString& s) { return s.Str(); }

// Uses EXPECT because gtest's ASSERT macros return without a value and so only work in void
// functions. A date that cannot be encoded is reported here, and the calling test runs on.
std::int32_t Date(int y, int m, int d)
{
    std::int32_t date = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, date)) << y << "-" << m << "-" << d;
    return date;
}

std::int32_t Time(int h, int m, int s, int ms)
{
    std::int32_t time = 0;
    EXPECT_TRUE(TryEncodeTime(h, m, s, ms, time));
    return time;
}

// Catches only EConvertError, so a reader that throws another type fails the test through gtest.
// The fallback text matches no expected message, so a reader that accepts a bad text shows up as a
// plain mismatch.
std::string ConvertMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const platform::EConvertError& e) {
        return e.Message();
    }
    return "(no error)";
}

}  // namespace

TEST(StoredDateTime, DayNumbersOfTheCalendar)
{
    // Counting starts at 1 for 0001-01-01, which leaves 0 free as a value that is no calendar day.
    EXPECT_EQ(Date(1, 1, 1), 1);
    EXPECT_EQ(Date(1899, 12, 30), DateDelta);
    EXPECT_EQ(Date(9999, 12, 31), MaxDateDay);
    EXPECT_EQ(Date(2000, 3, 1) - Date(2000, 2, 28), 2);  // 2000 is a leap year
    // Century years are leap years only when divisible by 400, so February 28 and March 1 are two
    // days apart in 2000 but one day apart in 1900.
    EXPECT_EQ(Date(1900, 3, 1) - Date(1900, 2, 28), 1);  // 1900 is not

    std::int32_t date = 0;
    // Years run from 1 to 9999. A day the month does not have is refused, not moved into the next
    // month.
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, date));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, date));
    EXPECT_FALSE(TryEncodeDate(2004, 2, 30, date));
    EXPECT_FALSE(TryEncodeDate(2100, 2, 29, date));
    EXPECT_FALSE(TryEncodeDate(2004, 13, 1, date));

    // Every day decodes to the date it was encoded from.
    int y = 0, m = 0, d = 0;
    // A step of 97 days samples the range and lands on varying days of the month. ASSERT ends the
    // test at the first bad day instead of reporting thousands.
    for (std::int32_t day = MinDateDay; day <= MaxDateDay; day += 97) {
        ASSERT_TRUE(DecodeDate(day, y, m, d));
        ASSERT_EQ(Date(y, m, d), day);
    }
    EXPECT_FALSE(DecodeDate(0, y, m, d));
    EXPECT_FALSE(DecodeDate(MaxDateDay + 1, y, m, d));
}

TEST(StoredDateTime, TimestampSplitRoundsAndCarries)
{
    std::int32_t date = 0, time = 0;
    // Time 0 is midnight, so adding milliseconds to this value moves within March 5.
    const double day = MakeStoredTimestamp(Date(2004, 3, 5), 0);
    ASSERT_TRUE(SplitStoredTimestamp(day + 1234.4, date, time));
    EXPECT_EQ(date, Date(2004, 3, 5));
    EXPECT_EQ(time, 1234);
    ASSERT_TRUE(SplitStoredTimestamp(day + 1234.5, date, time));
    EXPECT_EQ(time, 1235);
    // 86399999.6 rounds up to 86400000, which is a whole day and no valid time of day. The split
    // therefore has to carry into the date and give time 0.
    ASSERT_TRUE(SplitStoredTimestamp(day + MSecsPerDay - 0.4, date, time));  // midnight: next day
    EXPECT_EQ(date, Date(2004, 3, 6));
    EXPECT_EQ(time, 0);
    // Neither NaN nor 1e300 falls on a calendar day, so the split must report failure instead of
    // casting them to an integer.
    EXPECT_FALSE(SplitStoredTimestamp(std::nan(""), date, time));
    EXPECT_FALSE(SplitStoredTimestamp(1e300, date, time));

    double ts = 0;
    // 1.25 is one day after 1899-12-30 plus a quarter of a day: 1899-12-31 at 21600000 ms, or
    // 06:00.
    ASSERT_TRUE(TryDateTimeToStoredTimestamp(1.25, ts));
    EXPECT_EQ(ts, MakeStoredTimestamp(DateDelta + 1, MSecsPerDay / 4));
    // The sign belongs to the whole days only. -1.25 is 1899-12-29 at 06:00, where plain
    // arithmetic on the number line would give 18:00 on the 28th.
    ASSERT_TRUE(TryDateTimeToStoredTimestamp(-1.25, ts));  // before 1899-12-30: absolute fraction
    EXPECT_EQ(ts, MakeStoredTimestamp(DateDelta - 1, MSecsPerDay / 4));
    EXPECT_DOUBLE_EQ(StoredTimestampToDateTime(ts), -1.25);
}

TEST(ValueText, DateWriterAndReader)
{
    // The writer pads to four, two and two digits, so year 33 becomes "0033".
    struct Case {
        int y, m, d;
        const char* text;
    } cases[] = {
        {2004, 3, 5, "2004-03-05"}, {33, 1, 1, "0033-01-01"}, {1, 1, 1, "0001-01-01"},
        {9999, 12, 31, "9999-12-31"}, {2000, 2, 29, "2000-02-29"}, {1899, 12, 30, "1899-12-30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(AnsiDateToStr(Date(c.y, c.m, c.d))), c.text);
        EXPECT_EQ(StrToAnsiDate(c.text), Date(c.y, c.m, c.d)) << c.text;
    }
    // The reader is looser than the writer: missing or surplus leading zeros and surrounding
    // blanks are accepted.
    EXPECT_EQ(StrToAnsiDate("2004-3-5"), Date(2004, 3, 5));
    EXPECT_EQ(StrToAnsiDate(" 02004-003-0005 "), Date(2004, 3, 5));
    EXPECT_EQ(S(AnsiDateToStr(0)), "0000-00-00");  // no calendar day

    // Covers impossible days, years out of range, missing or extra parts, wrong separators, signs
    // and stray letters. 99999999999 does not fit 32 bits and must be refused, not wrapped into a
    // plausible year.
    for (const char* bad : {"2004-02-30", "2100-02-29", "0-01-01", "10000-01-01", "2004-03", "2004/03/05",
                            "2004-03-05-1", "2004--05", "-2004-03-05", "2004-03-x5", "", "99999999999-1-1"}) {
        EXPECT_FALSE(IsValidDateText(bad)) << bad;
        EXPECT_EQ(ConvertMessage([&] { StrToAnsiDate(bad); }), std::string("'") + bad + "' is not a valid date");
    }
}

TEST(ValueText, TimeWriterRules)
{
    // Seconds are written only when they are not zero, and milliseconds only together with
    // seconds, so 13:05:00.250 becomes "13:05" and loses its 250 ms. The part after the dot is a
    // plain count of milliseconds: 5 ms is ".5", not ".005".
    struct Case {
        int h, m, s, ms;
        const char* text;
    } cases[] = {
        {13, 5, 0, 0, "13:05"},    {13, 5, 7, 0, "13:05:07"}, {13, 5, 7, 5, "13:05:07.5"},
        {13, 5, 0, 250, "13:05"},  {0, 0, 1, 120, "00:00:01.120"}, {0, 0, 0, 0, "00:00"},
        {23, 59, 59, 999, "23:59:59.999"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(AnsiTimeToStr(Time(c.h, c.m, c.s, c.ms))), c.text);
    // Damaged values are written as their time of day, never as garbage.
    EXPECT_EQ(S(AnsiTimeToStr(MSecsPerDay + 60000)), "00:01");
    // A negative value wraps back from midnight: one minute before 00:00 is 23:59. In the same way
    // 86460000 above wraps forward to 00:01.
    EXPECT_EQ(S(AnsiTimeToStr(-60000)), "23:59");
}

TEST(ValueText, TimeReader)
{
    // ".5" reads as 5 ms, matching the writer, not as half a second. With a marker, 12 AM is hour
    // 0 and 12 PM stays 12. The marker may be in any case and may also stand before the time.
    struct Case {
        const char* text;
        int h, m, s, ms;
    } cases[] = {
        {"13:05:07.5", 13, 5, 7, 5}, {"13:05:07.120", 13, 5, 7, 120}, {"12:30 AM", 0, 30, 0, 0},
        {"12:30 PM", 12, 30, 0, 0},  {"1:30 pm", 13, 30, 0, 0},         {"13:30", 13, 30, 0, 0},
        {"am 11:00", 11, 0, 0, 0},   {" 7:8:9 ", 7, 8, 9, 0},           {"11:59:59 Pm", 23, 59, 59, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToAnsiTime(c.text), Time(c.h, c.m, c.s, c.ms)) << c.text;

    // With AM or PM the hour must lie between 1 and 12, so "13:00 PM" and "0:30 AM" fail. An hour
    // alone is no time, and the count after the dot ends at 999.
    for (const char* bad : {"24:00", "12:60", "12:00:60", "12:00:00.1000", "13:00 PM", "0:30 AM", "12", "a:b",
                            "12:", ":30", "12:30:", "1:2:3:4", ""}) {
        EXPECT_FALSE(IsValidTimeText(bad)) << bad;
        EXPECT_EQ(ConvertMessage([&] { StrToAnsiTime(bad); }), std::string("'") + bad + "' is not a valid time");
    }
}

TEST(ValueText, TimestampTexts)
{
    // Adding a Time to this midnight value gives the expected timestamp, since both count
    // milliseconds.
    const double march5 = MakeStoredTimestamp(Date(2004, 3, 5), 0);
    EXPECT_EQ(StrToAnsiDateTime("2004-03-05 13:05"), march5 + Time(13, 5, 0, 0));
    EXPECT_EQ(StrToAnsiDateTime("2004-03-05 1:05 PM"), march5 + Time(13, 5, 0, 0));
    // A date without a time means midnight. A time without a date falls on 1899-12-30, the day
    // numbered DateDelta.
    EXPECT_EQ(StrToAnsiDateTime("2004-03-05"), march5);
    EXPECT_EQ(StrToAnsiDateTime("13:05"), MakeStoredTimestamp(DateDelta, Time(13, 5, 0, 0)));
    EXPECT_EQ(StrToAnsiDateTime("1:05 PM"), MakeStoredTimestamp(DateDelta, Time(13, 5, 0, 0)));

    EXPECT_EQ(S(AnsiDateTimeToStr(march5 + Time(13, 5, 7, 5))), "2004-03-05 13:05:07.5");
    // Midnight keeps its "00:00", so a timestamp text written here shows both parts.
    EXPECT_EQ(S(AnsiDateTimeToStr(march5)), "2004-03-05 00:00");
    // 0.2 ms before midnight rounds to a full day, so the date in the text must move on as well.
    EXPECT_EQ(S(AnsiDateTimeToStr(march5 + MSecsPerDay - 0.2)), "2004-03-06 00:00");

    // A fault in either half rejects the whole text, and the message names a date and time
    // whichever half was wrong.
    for (const char* bad : {"2004-02-30 10:00", "2004-03-05 25:00", "2004-03-05x", "garbage", ""}) {
        EXPECT_FALSE(IsValidDateTimeText(bad)) << bad;
        EXPECT_EQ(ConvertMessage([&] { StrToAnsiDateTime(bad); }),
                  std::string("'") + bad + "' is not a valid date and time");
    }
}

TEST(ValueText, ReadersInvertWriters)
{
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 random(4);
    for (int i = 0; i < 2000; ++i) {
        const auto date = static_cast<std::int32_t>(MinDateDay + random() % MaxDateDay);
        ASSERT_EQ(StrToAnsiDate(AnsiDateToStr(date)), date);
        // Lossless times: milliseconds only written with seconds.
        std::int32_t time = static_cast<std::int32_t>(random() % MSecsPerDay);
        // The writer drops milliseconds when the seconds are zero, so they are cut here first:
        // 47100250 (13:05:00.250) becomes 47100000 (13:05). Without this the comparison below
        // would fail for such times.
        if (time / 1000 % 60 == 0) time -= time % 1000;
        ASSERT_EQ(StrToAnsiTime(AnsiTimeToStr(time)), time) << AnsiTimeToStr(time).Str();
        const double ts = MakeStoredTimestamp(date, time);
        // Exact comparison is sound: a timestamp in whole milliseconds stays below about 3.2e14,
        // well inside the integers a double holds exactly.
        ASSERT_EQ(StrToAnsiDateTime(AnsiDateTimeToStr(ts)), ts);
        // Values of both signs are scaled by powers of two from -100 to 99, so both plain and
        // exponent forms are written.
        const double f = std::ldexp(static_cast<double>(random() % 1000000007) - 5e8, static_cast<int>(random() % 200) - 100);
        const double back = StrToAnsiFloat(AnsiFloatToStr(f));
        // The writer gives 15 significant digits, too few to restore every double, so a small
        // relative error is allowed.
        ASSERT_NEAR(back, f, std::fabs(f) * 1e-14) << AnsiFloatToStr(f).Str();
        // Currency is an integer, so its round trip must be exact, unlike that of the float above.
        // Dividing by 3 keeps both signs.
        const auto c = static_cast<Currency>(random()) / 3;
        ASSERT_EQ(StrToAnsiCurrency(AnsiCurrencyToStr(c)), c) << AnsiCurrencyToStr(c).Str();
    }
}

TEST(ValueText, BooleanTexts)
{
    EXPECT_EQ(S(AnsiBooleanToStr(true)), "True");
    EXPECT_EQ(S(AnsiBooleanToStr(false)), "False");
    // Case does not matter, but only the words count: "yes" and "1" are refused below.
    EXPECT_EQ(StrToAnsiBoolean("tRuE"), 1);
    EXPECT_EQ(StrToAnsiBoolean("FALSE"), 0);
    EXPECT_EQ(ConvertMessage([] { StrToAnsiBoolean("yes"); }), "'yes' is not a valid boolean");
    EXPECT_FALSE(IsValidBooleanText("1"));
}

TEST(ValueText, FloatGeneralForm)
{
    // Up to 15 significant digits are written, which turns 0.30000000000000004 into "0.3". Whole
    // numbers of 15 digits stay plain, while 1e15 switches to an exponent. Small values stay plain
    // at 0.00001 and use an exponent at 1.5E-7. Exponents carry no plus sign and no padding.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"}, {-1.5, "-1.5"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {0.0, "0"}, {100, "100"},
        {1e-5, "0.00001"}, {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {0.1 + 0.2, "0.3"},
        {2.0 / 3.0, "0.666666666666667"}, {-1.25e-300, "-1.25E-300"},
        {std::numeric_limits<double>::infinity(), "INF"}, {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(AnsiFloatToStr(c.value)), c.text);

    EXPECT_EQ(StrToAnsiFloat("1E20"), 1e20);
    // The reader takes a plus sign in the exponent although the writer leaves it out.
    EXPECT_EQ(StrToAnsiFloat("1e+20"), 1e20);
    EXPECT_EQ(StrToAnsiFloat("  -1.5E-7 "), -1.5e-7);
    EXPECT_EQ(StrToAnsiFloat("+2"), 2.0);
    EXPECT_TRUE(std::isinf(StrToAnsiFloat("INF")));
    // Below the smallest double a text reads as zero of its sign; beyond the largest it fails.
    EXPECT_EQ(StrToAnsiFloat("1e-400"), 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit can show that the sign was kept.
    EXPECT_TRUE(std::signbit(StrToAnsiFloat(" -1.5E-400")));
    // 1e-320 alone would still be a subnormal double. It is the leading zeros that push the value
    // below the smallest one, so mantissa and exponent must be judged together.
    EXPECT_EQ(StrToAnsiFloat("0.00000000000000000001e-320"), 0.0);
    // The smallest subnormal must survive and not be treated as underflow.
    EXPECT_EQ(StrToAnsiFloat("4.9E-324"), std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(IsValidFloatText("1e-400"));
    // Underflow excuses only the size of the number: "1e-400x" still fails for its trailing
    // letter. "0x10" is refused although the C library's strtod would read it as hexadecimal.
    for (const char* bad : {"1,5", "1e", "abc", "", "1.5.", "--1", "+-1", "1e400", "-1E309", "1e-400x", "0x10"}) {
        EXPECT_FALSE(IsValidFloatText(bad)) << bad;
        EXPECT_EQ(ConvertMessage([&] { StrToAnsiFloat(bad); }),
                  std::string("'") + bad + "' is not a valid floating point value");
    }
}

TEST(ValueText, CurrencyReadsFourDecimalsRounded)
{
    // Currency counts ten-thousandths, so "1.5" is 15000. Further digits round half away from
    // zero: 0.00005 gives 1, -0.00005 gives -1, and 1.23456 (12345.6 units) gives 12346. Both
    // 64-bit limits must come out exactly, which a detour through double could not deliver.
    struct Case {
        const char* text;
        Currency value;
    } cases[] = {
        {"1.5", 15000},          {"-1.5", -15000},        {"0.00005", 1},           {"-0.00005", -1},
        {"0.00004", 0},          {"1.23456", 12346},      {"12", 120000},           {" 3.25 ", 32500},
        {"1E3", 10000000},       {"1.5e-2", 150},          {".5", 5000},             {"922337203685477.5807", INT64_MAX},
        {"-922337203685477.5808", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToAnsiCurrency(c.text), c.value) << c.text;
    // The first text is one unit above the largest value and must fail, not wrap. A lone dot has
    // no digit and is no number.
    for (const char* bad : {"922337203685477.5808", "1e20", "1,5", "", ".", "1.2.3", "1e", "abc"}) {
        EXPECT_FALSE(IsValidBcdText(bad)) << bad;
        EXPECT_EQ(ConvertMessage([&] { StrToAnsiCurrency(bad); }),
                  std::string("'") + bad + "' is not a valid floating point value");
    }
    // Trailing zeros of the four decimals are dropped, so -2500 becomes "-0.25".
    EXPECT_EQ(S(AnsiCurrencyToStr(15000)), "1.5");
    EXPECT_EQ(S(AnsiCurrencyToStr(-2500)), "-0.25");
    // The smallest 64-bit value has no positive counterpart, so a writer that simply negated it
    // would overflow.
    EXPECT_EQ(S(AnsiCurrencyToStr(INT64_MIN)), "-922337203685477.5808");
}

TEST(ValueText, IntegerReadersAndValidators)
{
    // The limits themselves are accepted, and one step beyond the 32-bit limit fails below.
    EXPECT_EQ(StrToAnsiInteger(" -2147483648 "), INT32_MIN);
    EXPECT_EQ(StrToAnsiLargeInt("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ConvertMessage([] { StrToAnsiInteger("2147483648"); }), "'2147483648' is not a valid integer value");
    EXPECT_EQ(ConvertMessage([] { StrToAnsiLargeInt("1.0"); }), "'1.0' is not a valid integer value");

    struct Case {
        const char* text;
        // Each text is put to all four validators, because the ranges overlap without nesting:
        // 65535 is a word but no smallint, and -1 is the reverse. 4294967296 would become 0 if cut
        // to 32 bits, so it has to be refused there.
        bool word, smallint, integer, largeint;
    } cases[] = {
        {"0", true, true, true, true},           {"65535", true, false, true, true},
        {"65536", false, false, true, true},     {"-1", false, true, true, true},
        {"-32768", false, true, true, true},     {"-32769", false, false, true, true},
        {"32767", true, true, true, true},       {"4294967296", false, false, false, true},
        {"-9223372036854775809", false, false, false, false}, {"12a", false, false, false, false},
        {"", false, false, false, false},        {"+", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidWordText(c.text), c.word) << c.text;
        EXPECT_EQ(IsValidSmallIntText(c.text), c.smallint) << c.text;
        EXPECT_EQ(IsValidIntegerText(c.text), c.integer) << c.text;
        EXPECT_EQ(IsValidLargeIntText(c.text), c.largeint) << c.text;
    }
}

TEST(ValueText, FieldTextValidation)
{
    // An empty text is valid for an integer field although IsValidIntegerText refuses it. The
    // CURRENT_ words are matched in any case. A timestamp field takes all three of them, while a
    // date field refuses CURRENT_TIME. String, byte and blob fields accept text of any form.
    struct Case {
        const char* text;
        FieldType type;
        bool valid;
    } cases[] = {
        {"current_date", fldDate, true},       {"", fldInteger, true},             {"70000", fldSmallInt, false},
        {"anything", fldString, true},         {"anything", fldBytes, true},       {"anything", fldVarBytes, true},
        {"CURRENT_TIME", fldTime, true},       {"CURRENT_TIME", fldDate, false},   {"current_timestamp", fldTimestamp, true},
        {"CURRENT_DATE", fldTimestamp, true},  {"current_time", fldTimestamp, true}, {"2004-03-05", fldTimestamp, true},
        {"13:05", fldTimestamp, true},         {"2004-03-05 13:05", fldTimestamp, true}, {"2004-02-30", fldTimestamp, false},
        {"true", fldBoolean, true},            {"1.5", fldFloat, true},            {"1.5", fldBcd, true},
        {"1,5", fldBcd, false},                {"65535", fldWord, true},           {"x", fldLargeInt, false},
        {"x", fldBlob, true},                  {"x", fldType13, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidFieldText(c.text, c.type), c.valid) << c.text << " " << int(c.type);
}

TEST(ValueText, StrToStoredDateTimeInPlace)
{
    std::uint8_t buffer[ValueBufferSize];
    // memcpy reads the value without assuming that the byte buffer is aligned for it.
    auto load32 = [&] { std::int32_t v; std::memcpy(&v, buffer, 4); return v; };
    auto load64 = [&] { double v; std::memcpy(&v, buffer, 8); return v; };

    // Gives the bytes after the text a known value other than zero.
    std::memset(buffer, 0xEE, sizeof buffer);
    std::strcpy(reinterpret_cast<char*>(buffer), "2004-03-05");
    EXPECT_TRUE(StrToStoredDateTime(buffer, fldDate));
    EXPECT_EQ(load32(), Date(2004, 3, 5));
    EXPECT_EQ(buffer[10], 0);  // the rest of the text is cleared

    std::strcpy(reinterpret_cast<char*>(buffer), "13:05:07.5");
    EXPECT_TRUE(StrToStoredDateTime(buffer, fldTime));
    EXPECT_EQ(load32(), Time(13, 5, 7, 5));

    std::strcpy(reinterpret_cast<char*>(buffer), "2004-03-05 13:05");
    EXPECT_TRUE(StrToStoredDateTime(buffer, fldTimestamp));
    EXPECT_EQ(load64(), MakeStoredTimestamp(Date(2004, 3, 5), Time(13, 5, 0, 0)));

    // A text that cannot be read returns false but is still replaced by a valid value: 1899-12-30
    // for a date, 0 for a time, and that day's midnight for a timestamp. The text is copied in
    // again before each call because the previous call overwrote it.
    std::strcpy(reinterpret_cast<char*>(buffer), "nonsense");
    EXPECT_FALSE(StrToStoredDateTime(buffer, fldDate));
    EXPECT_EQ(load32(), DateDelta);
    std::strcpy(reinterpret_cast<char*>(buffer), "nonsense");
    EXPECT_FALSE(StrToStoredDateTime(buffer, fldTime));
    EXPECT_EQ(load32(), 0);
    std::strcpy(reinterpret_cast<char*>(buffer), "nonsense");
    EXPECT_FALSE(StrToStoredDateTime(buffer, fldTimestamp));
    EXPECT_EQ(load64(), 693594.0 * 86400000.0);

    // A field type that is not a date or time counts as success and leaves the buffer alone.
    std::strcpy(reinterpret_cast<char*>(buffer), "untouched");
    EXPECT_TRUE(StrToStoredDateTime(buffer, fldInteger));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "untouched");

    // A text without its zero inside the buffer is read only up to the buffer's end.
    std::uint8_t small[8];
    // Eight characters fill the buffer completely, and the eight bytes of the resulting double
    // then take their place.
    std::memcpy(small, "13:05:07", 8);
    EXPECT_TRUE(StrToStoredDateTime(small, sizeof small, fldTimestamp));
    double stored = 0;
    std::memcpy(&stored, small, 8);
    EXPECT_EQ(stored, MakeStoredTimestamp(DateDelta, Time(13, 5, 7, 0)));
    std::uint8_t tiny[4] = {'1', ':', '2', 0};
    EXPECT_FALSE(StrToStoredDateTime(tiny, sizeof tiny, fldTimestamp));  // no room for 8 bytes
}

// Text forms never depend on the process locale: run them under one whose decimal separator
// is a comma.
TEST(ValueText, IndependentOfProcessLocale)
{
    // Stays empty unless a locale has to be built. The cleanup at the end relies on that.
    std::string localeDir;
    const char* name = "de_DE.UTF-8";
    if (std::setlocale(LC_ALL, name) == nullptr) {
        // The random suffix keeps test runs at the same time from sharing a directory.
        localeDir = (std::filesystem::temp_directory_path() / ("vellum-locale-" + std::to_string(std::random_device{}()))).string();
        std::filesystem::create_directories(localeDir);
        const std::string command = "localedef -i de_DE -f UTF-8 '" + localeDir + "/" + name + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", localeDir.c_str(), 1);
            std::setlocale(LC_ALL, name);
        }
    }
    // Read while the locale is active, because after the reset to "C" the separator would be a dot
    // again.
    const bool commaLocale = std::localeconv()->decimal_point[0] == ',';
    EXPECT_EQ(S(AnsiFloatToStr(1.5)), "1.5");
    EXPECT_EQ(StrToAnsiFloat("1.5"), 1.5);
    EXPECT_FALSE(IsValidFloatText("1,5"));
    EXPECT_EQ(StrToAnsiCurrency("1.5"), 15000);
    EXPECT_EQ(S(AnsiCurrencyToStr(15000)), "1.5");
    EXPECT_EQ(S(AnsiFloatToStr(1.5e-7)), "1.5E-7");
    // The checks above use EXPECT, so a failed one still reaches this cleanup and later tests do
    // not inherit the locale.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    if (!localeDir.empty()) std::filesystem::remove_all(localeDir);
    // Comes last so that the checks run in any case. The skip only reports that they did not run
    // under a decimal comma.
    if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma could be made";
}

// Random texts made of the characters the readers look at: every reader answers without
// undefined behaviour, and whatever it accepts, its writer writes back to the same value.
TEST(ValueText, ArbitraryTextsIntoEveryReader)
{
    std::mt19937_64 random(9);
    const std::string alphabet = "0123456789-:. +eEaApPmM,x";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 23, so empty texts are tried too.
        std::string text(random() % 24, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        std::int32_t date = 0, time = 0, integer = 0;
        double timestamp = 0, f = 0;
        Currency c = 0;
        std::int64_t large = 0;
        if (TryStrToAnsiDate(text, date)) {
            ASSERT_EQ(StrToAnsiDate(AnsiDateToStr(date)), date) << text;
        }
        // Only validity is checked, since a time such as 1:02:00.5 loses its milliseconds in the
        // writer and reads back as another value. The same holds for timestamps below.
        if (TryStrToAnsiTime(text, time)) {
            ASSERT_TRUE(IsValidTimeText(AnsiTimeToStr(time))) << text;
        }
        if (TryStrToAnsiDateTime(text, timestamp)) {
            ASSERT_TRUE(IsValidDateTimeText(AnsiDateTimeToStr(timestamp))) << text;
        }
        // The difference of two infinities is NaN, which ASSERT_NEAR could not accept.
        if (TryStrToAnsiFloat(text, f) && std::isfinite(f)) {
            ASSERT_NEAR(StrToAnsiFloat(AnsiFloatToStr(f)), f, std::fabs(f) * 1e-14) << text;
        }
        if (TryStrToAnsiCurrency(text, c)) {
            ASSERT_EQ(StrToAnsiCurrency(AnsiCurrencyToStr(c)), c) << text;
        }
        if (TryStrToAnsiInteger(text, integer)) {
            ASSERT_EQ(StrToAnsiInteger(AnsiIntegerToStr(integer)), integer) << text;
        }
        if (TryStrToAnsiLargeInt(text, large)) {
            ASSERT_EQ(StrToAnsiLargeInt(AnsiIntegerToStr(large)), large) << text;
        }
    }
}
