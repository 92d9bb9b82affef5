/*
 * Checks how named markers in SQL text become parameters and how parameter values are laid out as
 * bytes. ParseSQL writes a question mark for each marker and appends a parameter in the same
 * order, so position in the list matches position in the text. The second test fills such a list
 * by name, reads the stored bytes back and copies values between lists.
 */
#include "platform/db/params/Params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/base/DbErrors.h"

namespace {

using namespace platform::db;

TEST(ParseSQL, MarkersLiteralsAndNames)
{
    struct Case {
        const char* text;
        const char* result;
        std::vector<std::string> names;
    };
    // Quoted text is left alone, a doubled quote does not end it, and an unclosed literal runs to
    // the end. A doubled colon yields a single one, a colon without a name stays, and a repeated
    // name gets a parameter for each place.
    const Case cases[] = {
        {"select * from t where a = :a and b = :b_2", "select * from t where a = ? and b = ?", {"a", "b_2"}},
        {"where a = ':x' and b = :y", "where a = ':x' and b = ?", {"y"}},
        {"where a = 'it''s :x' and b = :y", "where a = 'it''s :x' and b = ?", {"y"}},
        {"where \"col:x\" = :v", "where \"col:x\" = ?", {"v"}},
        {"where a = :\"my name\"", "where a = ?", {"my name"}},
        {"where a = :\"say \"\"hi\"\"\"", "where a = ?", {"say \"hi\""}},
        {"select a::int, b from t", "select a:int, b from t", {}},
        {"values (:p, :q, :p)", "values (?, ?, ?)", {"p", "q", "p"}},
        {"a = : b", "a = : b", {}},
        {"a = :", "a = :", {}},
        {"unclosed 'lit :x", "unclosed 'lit :x", {}},
    };
    for (const Case& c : cases) {
        TParams params;
        EXPECT_EQ(ParseSQL(c.text, &params), c.result) << c.text;
        std::vector<std::string> names;
        for (int i = 0; i < params.Count(); ++i) names.push_back(params[i].Name());
        EXPECT_EQ(names, c.names) << c.text;
        // Without a list the text must come out the same.
        EXPECT_EQ(ParseSQL(c.text, nullptr), c.result) << c.text;
    }
}

TEST(Params, FindAssignAndStoredForms)
{
    TParams params;
    ParseSQL(":Id :name :ID", &params);
    // Lookup ignores case and returns the first match, so index 0 wins over :ID at index 2.
    EXPECT_EQ(params.FindParam("id"), &params[0]);
    EXPECT_EQ(params.FindParam("none"), nullptr);
    try {
        params.ParamByName("none");
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'none' not found");
    }
    params.ParamByName("NAME").AsString("abc");
    EXPECT_TRUE(params[1].Bound());
    EXPECT_EQ(params[1].DataType(), ftString);
    // Three characters and the terminating zero, which the comparison of four bytes includes.
    EXPECT_EQ(params[1].GetDataSize(), 4);
    char text[4];
    params[1].GetData(text);
    EXPECT_EQ(std::memcmp(text, "abc", 4), 0);

    params[0].AsSmallInt(-2);
    std::int16_t small = 0;
    EXPECT_EQ(params[0].GetDataSize(), 2);
    params[0].GetData(&small);
    EXPECT_EQ(small, -2);
    params[0].AsDate(38051.75);
    std::int32_t day = 0;
    params[0].GetData(&day);
    // The time of day is dropped and the day count shifted: 38051 + 693594 = 731645.
    EXPECT_EQ(day, 731645);
    params[0].AsDateTime(38051.5);
    double stamp = 0;
    params[0].GetData(&stamp);
    // A timestamp is milliseconds on that same day count; the half day adds 43200000.
    EXPECT_EQ(stamp, 731645.0 * 86400000 + 43200000);
    params[0].AsBCD(12345);
    EXPECT_EQ(params[0].GetDataSize(), 34);
    params[0].Clear();
    EXPECT_TRUE(params[0].IsNull());
    EXPECT_EQ(params[0].GetDataSize(), 0);

    TParams other;
    other.Add("name", ftInteger).AsInteger(7);
    // Values are matched by name, not position: the only entry of the other list lands at index 1
    // and brings its integer type along.
    params.AssignValues(other);
    EXPECT_EQ(params[1].Value().AsInteger(), 7);
    EXPECT_EQ(params[1].DataType(), ftInteger);
    TParams copy;
    copy.Assign(params);
    EXPECT_EQ(copy.Count(), 3);
}

}  // namespace
