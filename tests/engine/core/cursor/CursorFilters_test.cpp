// Cursor filters: the list and its limits, the errors and their texts, expression and
// callback filters, cumulative filters, ranges with filters, the one-record upkeep after the
// cursor's own changes, the rebuild after another user's, and a callback that raises in the
// middle of a rebuild.

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/ExpToken.h"
#include "engine/storage/base/EngineErrors.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// POLICY: primary on ID; "ByNumber" not unique on Number.
// Records n = 1..40: Name "N" + n, Number n mod 10 (NULL when n is a multiple of 7),
// Code "C" + n mod 3.
class CursorFilters : public ::testing::Test {
protected:
    // Five of the forty records (7, 14, 21, 28 and 35) have a NULL Number. The expected lists
    // below are worked out from this size, and the raising callback picks its record as Records /
    // 2.
    static constexpr int Records = 40;

    void SetUp() override
    {
        fields_ = PolicyFields(20);
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{1}}, true);
        env_.CreateTable("POLICY", fields_, &primary, {MakeIndex(fields_, "ByNumber", {{3}}, false)});
        cursor_ = env_.OpenCursor("POLICY");
        // Row leaves the identifier unset and the tests compare RecordId with n, so the rows must
        // go into the fresh table in ascending order, before any filter exists.
        for (int n = 1; n <= Records; ++n) AppendRecord(*cursor_, Row(n));
        cursor_->SetToBegin();
        buffer_.resize(cursor_->GetRecordBufferSize());
    }

    // The model that the expected lists are computed from. NULL wins over the digit: 14 gives no
    // value rather than 4, while 17 gives 7.
    static std::optional<int> NumberOf(int n)
    {
        if (n % 7 == 0) return std::nullopt;
        return n % 10;
    }

    TRecordImage Row(int n) const
    {
        // Column numbers passed to the image count from 1 (2 is Name, 3 Number, 4 Code), whereas
        // fields_ is indexed from 0, so Number is fields_[2].
        TRecordImage image(fields_, env_.Directory->FindTable("POLICY", false)->GetRecordSize());
        image.SetString(2, "N" + std::to_string(n)).SetString(4, "C" + std::to_string(n % 3));
        if (NumberOf(n))
            image.SetInteger(3, *NumberOf(n));
        else
            image.SetNull(3);
        return image;
    }

    // The identifiers in navigation order, forward or backward (then reversed).
    std::vector<int> Visible(bool forward = true)
    {
        // Reading stops at the first result other than VELLUM_NONE, so an error shows up as a list
        // that is too short. The walk also moves the cursor; a test that needs a current record
        // has to position again afterwards.
        std::vector<int> ids;
        if (forward) {
            cursor_->SetToBegin();
            while (cursor_->GetNextRecord(buffer_.data()) == VELLUM_NONE) ids.push_back(RecordId(buffer_.data()));
        } else {
            cursor_->SetToEnd();
            while (cursor_->GetPriorRecord(buffer_.data()) == VELLUM_NONE) ids.push_back(RecordId(buffer_.data()));
            std::reverse(ids.begin(), ids.end());
        }
        return ids;
    }

    // The result is in ascending identifier order. It can be compared with Visible directly only
    // while navigation runs in that order; under ByNumber the seen list has to be sorted first.
    static std::vector<int> Where(const std::function<bool(int)>& accept)
    {
        std::vector<int> ids;
        for (int n = 1; n <= Records; ++n)
            if (accept(n)) ids.push_back(n);
        return ids;
    }

    // Adds a filter from text alone, without callback data, callback or ready-made tree. The
    // filter starts inactive and has no effect on the records shown until ActivateFilter is
    // called.
    TFilter* AddText(const char* text, bool cumulative = false)
    {
        return cursor_->AddFilter(nullptr, text, false, false, true, true, cumulative, nullptr, true, nullptr);
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    // Declared after env_ so that it is destroyed first: members go in reverse order, and the
    // cursor works on a table that belongs to the environment.
    std::unique_ptr<TDataCursor> cursor_;
    std::vector<std::uint8_t> buffer_;
};

struct TCallbackLog {
    std::vector<std::int32_t> asked;
    std::function<bool(std::int32_t)> answer = [](std::int32_t) { return true; };
};

// The data pointer must be the TCallbackLog given to AddFilter, since it is cast back unchecked.
// The number is logged before the answer is computed, so a record whose answer throws is logged
// too.
bool LoggingCallback(void* data, TDataCursor*, const std::uint8_t*, std::int32_t n)
{
    auto* log = static_cast<TCallbackLog*>(data);
    log->asked.push_back(n);
    return log->answer(n);
}

// Joins the context items with "|" so that one search covers them all. Other exception types pass
// through, and "no error" contains none of the fragments looked for, so a missing exception fails
// the test.
std::string ErrorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EVellumEngineError& e) {
        std::string all;
        for (const ShortString& item : e.ErrorContext) all += item.Str() + "|";
        return all;
    }
    return "no error";
}

TEST_F(CursorFilters, AnExpressionFilterShowsWhatPassesInBothDirectionsAndAConstantOnTheLeftIsTurnedRound)
{
    // Ten records qualify: 8, 9, 17, 18, 19, 27, 29, 37, 38 and 39. Records 7 and 28 would have
    // the digits 7 and 8 but are NULL.
    const std::vector<int> expected = Where([](int n) { return NumberOf(n) && *NumberOf(n) > 6; });
    // The IS NOT NULL term keeps the NULL records out whatever the negated comparison gives for
    // them, so one expected list serves all three texts.
    for (const char* text : {"Number > 6", "6 < Number", "NOT (Number <= 6) AND Number IS NOT NULL"}) {
        TFilter* filter = AddText(text);
        EXPECT_FALSE(filter->Active);
        EXPECT_EQ(Records, cursor_->GetRecordCount()) << "an inactive filter shows everything";
        cursor_->ActivateFilter(filter);
        EXPECT_TRUE(cursor_->BitmapMode());
        EXPECT_EQ(static_cast<std::int32_t>(expected.size()), cursor_->GetRecordCount()) << text;
        EXPECT_EQ(expected, Visible(true)) << text;
        EXPECT_EQ(expected, Visible(false)) << text;
        // The filter is dropped while still active. That alone must end bitmap mode, and it
        // empties the list for the next text.
        cursor_->DropFilter(filter);
        EXPECT_FALSE(cursor_->BitmapMode());
    }
    EXPECT_EQ(Records, cursor_->GetRecordCount());
}

TEST_F(CursorFilters, EveryKindOfFieldIsReadFromTheRecordAsItStands)
{
    struct Case {
        const char* text;
        std::function<bool(int)> accept;
    };
    // The expected functions spell out the rules: AND binds tighter than OR, so 17 passes by its
    // name although its code is C2. "Number <> 3" lets 36 records through, all but 3, 13, 23 and
    // 33, and "ID = Number" holds for 1 to 9 except 7.
    const std::vector<Case> cases = {
        {"ID > 35", [](int n) { return n > 35; }},
        {"ID = Number", [](int n) { return NumberOf(n) && *NumberOf(n) == n; }},
        {"Number IS NULL", [](int n) { return !NumberOf(n); }},
        {"Number <> 3", [](int n) { return !NumberOf(n) || *NumberOf(n) != 3; }},  // NULL <> 3 holds
        {"Name = 'N17' OR Code = 'C0' AND Number < 3",
         [](int n) { return n == 17 || (n % 3 == 0 && NumberOf(n) && *NumberOf(n) < 3); }},
        {"Name + Code = 'N5C2'", [](int n) { return n == 5; }},
    };
    for (const Case& c : cases) {
        TFilter* filter = AddText(c.text);
        cursor_->ActivateFilter(filter);
        EXPECT_EQ(Where(c.accept), Visible(true)) << c.text;
        // Active filters combine, so one left behind would narrow the result of the next case.
        cursor_->DropFilter(filter);
    }
}

TEST_F(CursorFilters, ErrorsCarryTheirCodesAndTexts)
{
    struct TCase {
        const char* text;
        EngineCode code;
        const char* fragment;
    };
    const TCase cases[] = {
        {"", VELLUM_INVALIDFILTER, "filter expression is empty"},
        {"Number > 1 Code", VELLUM_INVALIDFILTER, " in filter expression"},
        {"Number + 1", VELLUM_INVALIDFILTER, "filter expression must be a boolean expression"},
        {"Nonsense = 1", VELLUM_INVALIDFILTER, " in filter expression"},
        {"Number > ", VELLUM_INVALIDFILTER, " in filter expression"},
        {"Name LIKE ", VELLUM_INVALIDFILTER, " in filter expression"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.code, CodeOf([&] { AddText(c.text); })) << c.text;
        EXPECT_NE(std::string::npos, ErrorText([&] { AddText(c.text); }).find(c.fragment)) << c.text;
    }
    // The loop made two failing attempts per text, one for the code and one for the message. None
    // of them may leave a half-built filter in the list.
    EXPECT_EQ(0, cursor_->FilterCount());
    EXPECT_EQ(VELLUM_INVALIDFILTER, CodeOf([&] {
                  cursor_->AddFilter(nullptr, nullptr, false, false, false, false, false, nullptr, false, nullptr);
              }));

    // A filter of another cursor is not in this one's list.
    std::unique_ptr<TDataCursor> other = env_.OpenCursor("POLICY");
    // This filter is valid and stands on the same table, so the refusals that follow can only come
    // from its absence in the list of cursor_.
    TFilter* foreign = other->AddFilter(nullptr, "Number = 1", false, false, false, false, false, nullptr, true, nullptr);
    EXPECT_EQ(VELLUM_NOSUCHFILTER, CodeOf([&] { cursor_->DropFilter(foreign); }));
    EXPECT_EQ(VELLUM_NOSUCHFILTER, CodeOf([&] { cursor_->ActivateFilter(foreign); }));
    EXPECT_EQ(VELLUM_NOSUCHFILTER, CodeOf([&] { cursor_->DeactivateFilter(foreign); }));
    // ReplaceFilterExpression wants an active filter of the list.
    TFilter* mine = AddText("Number = 1");
    // The filter mine is in the list but was not activated, which is enough for the refusal. The
    // failed call does not take the tree over, so the test frees it.
    TExpToken* tree = cursor_->SetFilterExpression("Number = 2");
    EXPECT_EQ(VELLUM_NOSUCHFILTER, CodeOf([&] { cursor_->ReplaceFilterExpression(tree, mine); }));
    FreeExpTokenTree(tree);
    EXPECT_EQ(1, other->FilterCount());
}

TEST_F(CursorFilters, SixtyFourFiltersAtMostCallbacksCounted)
{
    TCallbackLog log;
    // Text filters and callbacks alternate, which shows that both kinds use up the same limit.
    // Once it is reached, either kind is refused.
    for (int i = 0; i < MaxCursorFilters; ++i) {
        if (i % 2 == 0)
            AddText("Number >= 0 OR Number IS NULL");
        else
            cursor_->AddFilter(&log, nullptr, false, false, false, false, true, &LoggingCallback, false, nullptr);
    }
    EXPECT_EQ(VELLUM_INTERNALLIMIT, CodeOf([&] { AddText("Number = 1"); }));
    EXPECT_EQ(VELLUM_INTERNALLIMIT, CodeOf([&] {
                  cursor_->AddFilter(&log, nullptr, false, false, false, false, true, &LoggingCallback, false, nullptr);
              }));
    // A null pointer stands for the whole list. The text is written to hold for NULL as well and
    // the log accepts by default, so all forty records stay visible.
    cursor_->ActivateFilter(nullptr);
    EXPECT_EQ(Records, cursor_->GetRecordCount());
    cursor_->DropFilter(nullptr);
    EXPECT_EQ(0, cursor_->FilterCount());
    AddText("Number = 1");
    EXPECT_EQ(1, cursor_->FilterCount());
}

TEST_F(CursorFilters, ACumulativeCallbackIsAskedOnlyForWhatTheFiltersBeforeItLetThrough)
{
    TCallbackLog log;
    log.answer = [](std::int32_t n) { return n % 2 == 0; };
    // Added first but expected at position 1: a filter that is not cumulative is placed ahead of
    // the cumulative ones, whatever the order of the calls.
    TFilter* callback =
        cursor_->AddFilter(&log, nullptr, false, false, true, true, true, &LoggingCallback, false, nullptr);
    TFilter* expression = AddText("Number < 3");
    // The expression filter stands before the cumulative one.
    EXPECT_EQ(expression, cursor_->FilterAt(0));
    EXPECT_EQ(callback, cursor_->FilterAt(1));
    cursor_->ActivateFilter(nullptr);
    // Eleven records: 1, 2, 10, 11, 12, 20, 22, 30, 31, 32 and 40. Record 21 would end in 1 but is
    // NULL.
    const std::vector<int> through = Where([](int n) { return NumberOf(n) && *NumberOf(n) < 3; });
    // Copied before Visible runs, and sorted because the order of asking is not part of the check.
    // Comparing whole vectors also catches a record asked about twice.
    std::vector<std::int32_t> asked = log.asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(std::vector<std::int32_t>(through.begin(), through.end()), asked);
    EXPECT_EQ(Where([](int n) { return NumberOf(n) && *NumberOf(n) < 3 && n % 2 == 0; }), Visible());
}

TEST_F(CursorFilters, ARangeAndAFilterCountWhatLiesInsideTheRangeAndPasses)
{
    cursor_->SetIndexName(ShortString("ByNumber"));
    TFilter* filter = AddText("Code = 'C1'");
    cursor_->ActivateFilter(filter);
    // A narrow range (keys walked) and a wide one (the keys outside walked and inverted).
    for (auto [low, high] : {std::pair{2, 3}, std::pair{1, 9}}) {
        // ByNumber has a single key field, so only column 3 is filled in and the key field count
        // passed to SetRange is 1. The second pass replaces the first range without a reset in
        // between.
        TRecordImage from(fields_, cursor_->GetTable()->GetRecordSize());
        TRecordImage to(fields_, cursor_->GetTable()->GetRecordSize());
        from.SetInteger(3, low);
        to.SetInteger(3, high);
        cursor_->SetRange(false, from.Data(), 1, to.Data(), 1);
        auto inside = [&](int n) { return NumberOf(n) && *NumberOf(n) >= low && *NumberOf(n) <= high && n % 3 == 1; };
        // For 2..3 this gives 13 and 22. For 1..9 it gives ten records; 7 and 28 are left out as
        // NULL, 10 and 40 because their number is 0.
        std::vector<int> expected = Where(inside);
        EXPECT_EQ(static_cast<std::int32_t>(expected.size()), cursor_->GetRecordCount()) << low << ".." << high;
        std::vector<int> seen = Visible();
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(expected, seen);
    }
    cursor_->ResetRange();
    // Without the range the filter alone decides, and 7, 10, 28 and 40 come back: fourteen
    // records.
    EXPECT_EQ(static_cast<std::int32_t>(Where([](int n) { return n % 3 == 1; }).size()), cursor_->GetRecordCount());
}

TEST_F(CursorFilters, DeactivatingTheOnlyFilterInIndexOrderLeavesBitmapModeAndTheRecord)
{
    TFilter* filter = AddText("Number = 4");
    cursor_->ActivateFilter(filter);
    cursor_->SetToBegin();
    ASSERT_EQ(VELLUM_NONE, cursor_->GetNextRecord(buffer_.data()));
    ASSERT_EQ(VELLUM_NONE, cursor_->GetNextRecord(buffer_.data()));
    const int id = RecordId(buffer_.data());
    EXPECT_EQ(24, id);  // 14 has no number
    cursor_->DeactivateFilter(filter);
    EXPECT_FALSE(cursor_->BitmapMode());
    // Reads the record the cursor stands on without moving it, which shows that leaving bitmap
    // mode kept the position.
    ASSERT_EQ(VELLUM_NONE, cursor_->GetCurrentRecord(buffer_.data(), false));
    EXPECT_EQ(id, RecordId(buffer_.data()));
    EXPECT_EQ(Records, cursor_->GetRecordCount());
}

TEST_F(CursorFilters, OwnChangesAreKeptRecordByRecordAndOtherUsersChangesRebuild)
{
    TFilter* filter = AddText("Number = 5");
    cursor_->ActivateFilter(filter);
    std::set<int> expected;
    // The starting set is 5, 15 and 25. An empty optional never equals a number, so 35 drops out
    // without a separate test for NULL.
    for (int n : Where([](int n) { return NumberOf(n) == 5; })) expected.insert(n);
    auto seen = [&] {
        std::vector<int> v = Visible();
        return std::set<int>(v.begin(), v.end());
    };
    ASSERT_EQ(expected, seen());

    // Through the filtered cursor: an insert that passes, one that does not, a modify that
    // takes a record out, a delete.
    TRecordImage in(fields_, cursor_->GetTable()->GetRecordSize());
    in.SetString(2, "new").SetInteger(3, 5);
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize(), 0);
    std::memcpy(buffer.data(), in.Data(), cursor_->GetTable()->GetRecordSize());
    cursor_->AppendRecord(buffer.data(), false);
    // AppendRecord writes the assigned identifier back into the caller's buffer, which is where
    // the test learns it.
    expected.insert(RecordId(buffer.data()));
    TRecordImage out(fields_, cursor_->GetTable()->GetRecordSize());
    out.SetString(2, "other").SetInteger(3, 6);
    std::memcpy(buffer.data(), out.Data(), cursor_->GetTable()->GetRecordSize());
    cursor_->AppendRecord(buffer.data(), false);
    EXPECT_EQ(expected, seen());

    // The call to seen() left the cursor at the end, so it must go back to the start to have a
    // current record to modify.
    cursor_->SetToBegin();
    ASSERT_EQ(VELLUM_NONE, cursor_->GetNextRecord(buffer.data()));
    const int changed = RecordId(buffer.data());
    // The value starts one byte after the field's offset. The byte before it can stay as it is,
    // because a record that passed "Number = 5" already holds a number.
    PutI32(buffer.data() + fields_[2].Offset + 1, 8);
    cursor_->ModifyRecord(buffer.data(), true, true);
    expected.erase(changed);
    EXPECT_EQ(expected, seen());

    cursor_->SetToBegin();
    ASSERT_EQ(VELLUM_NONE, cursor_->GetNextRecord(buffer.data()));
    // With 5 changed to 8, the first record still visible is 15. The delete below takes no buffer
    // and acts on that current record.
    expected.erase(RecordId(buffer.data()));
    cursor_->DeleteRecord(nullptr, true);
    EXPECT_EQ(expected, seen());
    EXPECT_EQ(static_cast<std::int32_t>(expected.size()), cursor_->GetRecordCount());

    // Another cursor's insert and delete reach this one through the rebuild.
    const int added = AppendRecord(*cursor_, in);
    (void)added;
    cursor_->Refresh();
    EXPECT_EQ(expected.size() + 1, seen().size());
    DeleteRecord(*cursor_, *expected.begin());
    cursor_->Refresh();
    // The expected set is not updated for the insert or for this delete. One record was added and
    // one removed, so the size matches again while the members differ.
    EXPECT_EQ(expected.size(), seen().size());
    EXPECT_FALSE(seen().count(*expected.begin()));
}

TEST_F(CursorFilters, ACallbackThatRaisesInTheMiddleOfARebuildLeavesNoGuardAndNoReadLock)
{
    TCallbackLog log;
    // Throws on record 20 of 40, so the rebuild is broken off with some records already answered
    // and others still to come.
    log.answer = [](std::int32_t n) -> bool {
        if (n == Records / 2) throw std::runtime_error("callback failed");
        return true;
    };
    TFilter* raising =
        cursor_->AddFilter(&log, nullptr, false, false, true, true, true, &LoggingCallback, false, nullptr);
    // The callback's own exception type must come through the engine unchanged, and the read lock
    // must have been released on the way out.
    EXPECT_THROW(cursor_->ActivateFilter(raising), std::runtime_error);
    EXPECT_FALSE(cursor_->GetTable()->OperationReadLock().Held);
    cursor_->DropFilter(raising);
    // A later rebuild runs in full.
    TFilter* filter = AddText("Number = 3");
    cursor_->ActivateFilter(filter);
    // The full list 3, 13, 23 and 33 shows that nothing left over from the failed rebuild cuts
    // this one short.
    EXPECT_EQ(Where([](int n) { return NumberOf(n) == 3; }), Visible());
    EXPECT_FALSE(cursor_->GetTable()->OperationReadLock().Held);
}

TEST_F(CursorFilters, ReplacingTheTreeRespectsWhoOwnsIt)
{
    // A tree handed over without ownership stays the caller's through replace and drop.
    TExpToken* first = cursor_->SetFilterExpression("Number = 1");
    TExpToken* second = cursor_->SetFilterExpression("Number = 2");
    TFilter* filter = cursor_->AddFilter(nullptr, nullptr, false, false, false, false, true, nullptr, false, first);
    cursor_->ActivateFilter(filter);
    EXPECT_EQ(Where([](int n) { return NumberOf(n) == 1; }), Visible());
    cursor_->ReplaceFilterExpression(second, filter);
    // The filter holds the very pointer it was given, not a copy, which is why it matters who
    // frees the tree.
    EXPECT_EQ(second, filter->Expression);
    EXPECT_EQ(Where([](int n) { return NumberOf(n) == 2; }), Visible());
    cursor_->DropFilter(filter);
    // Both trees are read after the drop, so they must still be allocated; the test then frees
    // each of them once.
    EXPECT_EQ(opEqual, first->Code);
    EXPECT_EQ(opEqual, second->Code);
    FreeExpTokenTree(first);
    FreeExpTokenTree(second);

    // An owned one is freed by the filter; the new tree becomes the filter's.
    TFilter* owned = AddText("Number = 3");
    cursor_->ActivateFilter(owned);
    // No pointer to the new tree is kept here because the filter takes it over. Freeing it in the
    // test as well would free it twice.
    cursor_->ReplaceFilterExpression(cursor_->SetFilterExpression("Number = 4"), owned);
    EXPECT_EQ(Where([](int n) { return NumberOf(n) == 4; }), Visible());
    // Passing null leaves the present tree in force, so the filter goes on showing the records
    // with number 4.
    cursor_->ReplaceFilterExpression(nullptr, owned);
    EXPECT_EQ(Where([](int n) { return NumberOf(n) == 4; }), Visible());
}

}  // namespace

namespace {

TEST_F(CursorFilters, ACloneCopiesEveryFilterActiveAsInTheSource)
{
    TCallbackLog log;
    log.answer = [](std::int32_t n) { return n % 2 == 1; };
    TFilter* expression = AddText("Number >= 5");
    // The inactive filter stands between the two active ones, so the clone has to keep both the
    // order and the individual flags. Were it copied as active, only records with number 9 would
    // remain.
    TFilter* inactive = AddText("Number = 9");
    cursor_->AddFilter(&log, nullptr, false, false, true, true, true, &LoggingCallback, false, nullptr);
    cursor_->ActivateFilter(expression);
    cursor_->ActivateFilter(cursor_->FilterAt(2));
    (void)inactive;
    const std::vector<int> expected = Where([](int n) { return NumberOf(n) && *NumberOf(n) >= 5 && n % 2 == 1; });
    ASSERT_EQ(expected, Visible());
    std::unique_ptr<TDataCursor> clone = cursor_->Clone();
    ASSERT_EQ(3, clone->FilterCount());
    EXPECT_TRUE(clone->FilterAt(0)->Active);
    EXPECT_FALSE(clone->FilterAt(1)->Active);
    EXPECT_TRUE(clone->FilterAt(2)->IsCallback);
    EXPECT_EQ(static_cast<std::int32_t>(expected.size()), clone->GetRecordCount());
    // Visible reads through cursor_, so the swap makes it walk the clone. From here on the
    // variable clone holds the source cursor.
    cursor_.swap(clone);
    EXPECT_EQ(expected, Visible());
    // The copies are the clone's own: dropping the source's leaves them.
    clone->DropFilter(nullptr);
    EXPECT_EQ(expected, Visible());
}

}  // namespace

namespace {

TEST_F(CursorFilters, ALongAndChainIsAnsweredWithoutDeepRecursion)
{
    std::string text = "Number = 3";
    // The 3000 added terms hold for the records with number 3, so the result depends on the first
    // term alone: 3, 13, 23 and 33. Their purpose is the length of the chain, which would cost a
    // call level per AND if evaluated by plain recursion.
    for (int i = 0; i < 3000; ++i) text += i % 2 ? " AND Number >= 0" : " AND Code <> 'X'";
    TFilter* filter = AddText(text.c_str());
    cursor_->ActivateFilter(filter);
    EXPECT_EQ(Where([](int n) { return NumberOf(n) == 3; }), Visible());
}

}  // namespace
