// Navigation against a model: every order of a table (primary, secondary unique and not,
// ascending and descending, case-insensitive, a collated language, physical order) over
// 3- and 4-level trees with the default small caches, walked both ways with record numbers,
// BOF and EOF at both ends, the step back after EOF, and ranges.

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/table/DataTable.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/values/Collation.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// One record as the model knows it. Id doubles as the physical record number, because Build
// appends to a new table without deletes, and it is also the tie-breaker wherever an index allows
// equal keys.
struct TRow {
    std::int32_t Id = 0;
    std::string Name;
    std::int32_t Number = 0;
    std::string Code;
};

// The order an index gives its rows.
struct TOrder {
    const char* What;
    const char* IndexName;  // "" primary, nullptr physical order
    std::function<bool(const TRow&, const TRow&)> Less;
};

// Folds the ASCII letters and nothing else, which is enough because the codes used in Build are
// plain ASCII; codes with other letters would need more than this.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

class NavigationModel : public ::testing::Test {
protected:
    // 250-character names: 15 keys a page, 4 levels from about 2000 records.
    void Build(std::uint16_t localeId, int records)
    {
        fields_ = PolicyFields(250);
        localeId_ = localeId;
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        // The order of this list fixes the slots: ByNumber is 1 and ByCodeDown is 5, while the
        // primary index has a slot of its own. The test that measures the tree in slot 4 means
        // ByNumberName, so an index inserted earlier in the list would shift that check.
        std::vector<TIndexDescriptor> secondaries{
            MakeIndex(fields_, "ByNumber", {{3}}, false),
            MakeIndex(fields_, "ByNumberDown", {{3}}, false, true),
            MakeIndex(fields_, "ByCode", {{4}}, false, false, true),
            MakeIndex(fields_, "ByNumberName", {{3}, {2, true}}, true),
            MakeIndex(fields_, "ByCodeDown", {{4, true}, {3}}, false, false, false, kcBoth),
        };
        env_.CreateTable("POLICY", fields_, &primary, secondaries, localeId);
        cursor_ = env_.OpenCursor("POLICY");
        // The fixed seed and the plain remainder give the same rows on each run and with different
        // standard libraries; the distribution classes may differ between libraries, while the
        // output of mt19937 is laid down by the standard.
        std::mt19937 random(localeId + 7u);
        // Beta and BETA, like Delta and delta, are equal to ByCode and differ for ByCodeDown. The
        // two indexes therefore treat the same rows differently, and ByCode has to fall back on
        // record numbers between them.
        const char* codes[] = {"alpha", "Beta", "BETA", "gamma", "Delta", "delta", "epsilon", "Zeta", "eta", "Theta"};
        for (int i = 0; i < records; ++i) {
            TRow row;
            std::string name;
            for (int c = 0; c < 6; ++c) name += static_cast<char>('A' + random() % 26);
            // Random letters in front scatter the inserts over the whole tree; the running number
            // keeps the names distinct even when the letters repeat, as the unique primary index
            // needs. 6 + 6 + 200 = 212 characters fit the field of 250 and make long keys, hence
            // few to a page.
            row.Name = name + std::to_string(100000 + i) + std::string(200, 'x');
            // The remainder gives 0 to 36, so the numbers run from -18 to 18. The range tests rely
            // on these limits: 100 to 200 must be empty, and -20 to 19 must take in all rows.
            row.Number = static_cast<std::int32_t>(random() % 37) - 18;
            row.Code = codes[random() % 10];
            TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
            image.SetString(2, row.Name).SetInteger(3, row.Number).SetString(4, row.Code);
            AppendRecord(*cursor_, image);
            row.Id = i + 1;
            rows_.push_back(row);
        }
    }

    int CompareText(const std::string& a, const std::string& b) const
    {
        // The model compares with the engine's own CompareLocaleText. The tests therefore show
        // that an index follows that comparison, not that the comparison itself is right for a
        // language.
        return CompareLocaleText(localeId_, 0, a.c_str(), false, 0, b.c_str());
    }

    std::vector<TOrder> Orders() const
    {
        // The comparers reach the locale through this, so a returned order must not outlive the
        // fixture object.
        auto text = [this](const std::string& a, const std::string& b) { return CompareText(a, b); };
        // Ties tell a descending index from a descending field. With equal numbers in records 3
        // and 9, ByNumber gives 3, 9, while ByNumberDown turns the whole order round and gives 9,
        // 3. ByCodeDown reverses just its code field, so its ties still run by ascending number
        // and then by record. The primary index and ByNumberName need no tie-break, as the names
        // are distinct.
        return {
            {"primary", "", [text](const TRow& a, const TRow& b) { return text(a.Name, b.Name) < 0; }},
            {"non-unique", "ByNumber",
             [](const TRow& a, const TRow& b) { return a.Number != b.Number ? a.Number < b.Number : a.Id < b.Id; }},
            {"descending index", "ByNumberDown",
             [](const TRow& a, const TRow& b) { return a.Number != b.Number ? a.Number > b.Number : a.Id > b.Id; }},
            {"case-insensitive", "ByCode",
             [text](const TRow& a, const TRow& b) {
                 int c = text(Upper(a.Code), Upper(b.Code));
                 return c != 0 ? c < 0 : a.Id < b.Id;
             }},
            {"descending field", "ByNumberName",
             [text](const TRow& a, const TRow& b) {
                 return a.Number != b.Number ? a.Number < b.Number : text(a.Name, b.Name) > 0;
             }},
            {"descending string, compressed", "ByCodeDown",
             [text](const TRow& a, const TRow& b) {
                 int c = text(a.Code, b.Code);
                 if (c != 0) return c > 0;
                 return a.Number != b.Number ? a.Number < b.Number : a.Id < b.Id;
             }},
        };
    }

    std::vector<std::int32_t> Expected(const TOrder& order, const std::function<bool(const TRow&)>& keep) const
    {
        std::vector<TRow> sorted;
        for (const TRow& r : rows_)
            if (keep(r)) sorted.push_back(r);
        if (order.Less) std::stable_sort(sorted.begin(), sorted.end(), order.Less);
        std::vector<std::int32_t> ids;
        for (const TRow& r : sorted) ids.push_back(r.Id);
        return ids;
    }

    // Both directions, record numbers, both ends, and the step back after each end.
    void ExpectWalk(const std::vector<std::int32_t>& ids, const std::string& what)
    {
        // A failed ASSERT leaves this function, not the calling test, so the caller goes on to its
        // next order; the trace names the one that failed.
        SCOPED_TRACE(what);
        std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
        ASSERT_EQ(static_cast<std::int32_t>(ids.size()), cursor_->GetRecordCount());
        cursor_->SetToBegin();
        EXPECT_TRUE(cursor_->AtBof());
        std::vector<std::int32_t> forward;
        std::vector<std::int32_t> numbers;
        while (cursor_->GetNextRecord(buffer.data()) == 0) {
            forward.push_back(RecordId(buffer.data()));
            numbers.push_back(cursor_->GetRecordNumber());
        }
        EXPECT_TRUE(cursor_->AtEof());
        ASSERT_EQ(ids, forward);
        for (std::size_t i = 0; i < numbers.size(); ++i)
            ASSERT_EQ(static_cast<std::int32_t>(i + 1), numbers[i]) << i;
        // A walk started from no position, from the middle of the view: the same records.
        if (!ids.empty()) {
            // The cursor is put in the middle on purpose, because StartForwardWalk has to forget
            // that position. In a view of 5 it stands on (5 + 1) / 2 = 3, and a walk that went on
            // from there would miss the records at the start.
            ASSERT_TRUE(cursor_->SetToRecordNumber((static_cast<std::int32_t>(ids.size()) + 1) / 2));
        }
        cursor_->StartForwardWalk();
        std::vector<std::int32_t> walked;
        while (cursor_->GetNextRecord(buffer.data()) == 0) {
            walked.push_back(RecordId(buffer.data()));
            ASSERT_EQ(static_cast<std::int32_t>(walked.size()), cursor_->GetRecordNumber());
        }
        EXPECT_TRUE(cursor_->AtEof());
        ASSERT_EQ(ids, walked);
        // Asking again at the end must repeat VELLUM_EOF and leave the cursor where it is, so that
        // the step back below still finds the last record. The first byte of the buffer has to be
        // 0 after the failed read.
        EXPECT_EQ(VELLUM_EOF, cursor_->GetNextRecord(buffer.data()));
        EXPECT_EQ(0, buffer[0]);
        // An empty view has both ends at once: no next, prior or current record, and record number
        // 0. The rest of the function uses back() and front(), which need at least one id.
        if (ids.empty()) {
            EXPECT_EQ(VELLUM_BOF, cursor_->GetPriorRecord(buffer.data()));
            EXPECT_EQ(VELLUM_NOCURRREC, cursor_->GetCurrentRecord(buffer.data(), false));
            EXPECT_EQ(0, cursor_->GetRecordNumber());
            return;
        }
        // After EOF the prior record is the last one.
        ASSERT_EQ(0, cursor_->GetPriorRecord(buffer.data()));
        EXPECT_EQ(ids.back(), RecordId(buffer.data()));

        cursor_->SetToEnd();
        EXPECT_TRUE(cursor_->AtEof());
        std::vector<std::int32_t> backward;
        while (cursor_->GetPriorRecord(buffer.data()) == 0) {
            backward.push_back(RecordId(buffer.data()));
            ASSERT_EQ(static_cast<std::int32_t>(ids.size() - backward.size() + 1), cursor_->GetRecordNumber());
        }
        std::reverse(backward.begin(), backward.end());
        ASSERT_EQ(ids, backward);
        EXPECT_EQ(VELLUM_BOF, cursor_->GetPriorRecord(buffer.data()));
        ASSERT_EQ(0, cursor_->GetNextRecord(buffer.data()));
        EXPECT_EQ(ids.front(), RecordId(buffer.data()));

        // Record numbers: first, middle, last, beyond.
        const std::int32_t count = static_cast<std::int32_t>(ids.size());
        for (std::int32_t n : {1, (count + 1) / 2, count}) {
            ASSERT_TRUE(cursor_->SetToRecordNumber(n)) << n;
            ASSERT_EQ(0, cursor_->GetCurrentRecord(buffer.data(), false));
            EXPECT_EQ(ids[static_cast<std::size_t>(n - 1)], RecordId(buffer.data())) << n;
        }
        // A number outside the view does not leave the cursor where it was: 0 puts it before the
        // first record, count + 1 after the last.
        EXPECT_FALSE(cursor_->SetToRecordNumber(0));
        EXPECT_TRUE(cursor_->AtBof());
        EXPECT_FALSE(cursor_->SetToRecordNumber(count + 1));
        EXPECT_TRUE(cursor_->AtEof());
    }

    void SelectOrder(const TOrder& order)
    {
        // Null and the empty string mean different things here: null asks for physical order,
        // which has no index name, and must not reach ShortString; the empty string names the
        // primary index.
        if (order.IndexName == nullptr)
            cursor_->SelectIndex(RecordNumberOrder);
        else
            cursor_->SetIndexName(ShortString(order.IndexName));
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::uint16_t localeId_ = 0;
    // Declared after env_, so it is destroyed first and closes its table while the directory still
    // exists.
    std::unique_ptr<TDataCursor> cursor_;
    std::vector<TRow> rows_;
};

TEST_F(NavigationModel, EveryOrderWalksAsTheModelAfterInsertsAndDeletes)
{
    Build(0, 2400);
    // The depth is checked first because the walks are meant to cross several inner levels; a
    // change of page or key size that flattens the trees shows here instead of silently weakening
    // the test.
    EXPECT_EQ(4, TreeDepth(*cursor_, PrimaryIndexSlot));
    EXPECT_EQ(4, TreeDepth(*cursor_, 4));
    std::vector<TOrder> orders = Orders();
    // Orders() lists index orders alone, and a range test builds strings from their names;
    // physical order with its null name is therefore added here and not there.
    orders.push_back({"physical order", nullptr, nullptr});
    auto all = [](const TRow&) { return true; };
    for (const TOrder& order : orders) {
        SelectOrder(order);
        ExpectWalk(Expected(order, all), order.What);
    }
    // Every seventh record goes; the orders close up around the gaps.
    std::vector<TRow> kept;
    for (const TRow& r : rows_) {
        // Ids 3, 10, 17 and so on up to 2397 go: 343 of 2400, which leaves 2057. The model is
        // replaced after the loop, as the loop iterates over it. The ids keep their gaps while the
        // record numbers within the view close up, and ExpectWalk checks the two separately.
        if (r.Id % 7 == 3)
            DeleteRecord(*cursor_, r.Id);
        else
            kept.push_back(r);
    }
    rows_ = kept;
    for (const TOrder& order : orders) {
        SelectOrder(order);
        ExpectWalk(Expected(order, all), std::string(order.What) + " after deletes");
    }
}

TEST_F(NavigationModel, CollatedLanguageOrdersAsItsComparison)
{
    Build(0x0409, 400);
    EXPECT_EQ(3, TreeDepth(*cursor_, PrimaryIndexSlot));
    auto all = [](const TRow&) { return true; };
    for (const TOrder& order : Orders()) {
        SelectOrder(order);
        ExpectWalk(Expected(order, all), order.What);
    }
}

TEST_F(NavigationModel, RangesGiveTheModelsRecordsInBothDirections)
{
    Build(0, 600);
    std::vector<std::uint8_t> startRow(cursor_->GetRecordBufferSize());
    auto image = [&](std::int32_t number) {
        TRecordImage r(fields_, cursor_->GetTable()->GetRecordSize());
        r.SetInteger(3, number);
        return r;
    };
    struct Case {
        const char* What;
        const char* Index;
        bool HasStart;
        std::int32_t Start;
        bool HasEnd;
        std::int32_t End;
        std::function<bool(const TRow&)> Keep;
    };
    // In a descending index the start is the larger value, as a range runs in index order: 4 to -3
    // holds what -3 to 4 holds ascending, and a start of -10 without an end keeps the numbers from
    // -10 downwards.
    const std::vector<Case> cases{
        {"both ends", "ByNumber", true, -3, true, 4, [](const TRow& r) { return r.Number >= -3 && r.Number <= 4; }},
        {"start only", "ByNumber", true, 10, false, 0, [](const TRow& r) { return r.Number >= 10; }},
        {"end only", "ByNumber", false, 0, true, -12, [](const TRow& r) { return r.Number <= -12; }},
        {"one value", "ByNumber", true, 0, true, 0, [](const TRow& r) { return r.Number == 0; }},
        {"empty: start above end", "ByNumber", true, 5, true, 4, [](const TRow&) { return false; }},
        {"empty: no such value", "ByNumber", true, 100, true, 200, [](const TRow&) { return false; }},
        {"descending", "ByNumberDown", true, 4, true, -3, [](const TRow& r) { return r.Number >= -3 && r.Number <= 4; }},
        {"descending start only", "ByNumberDown", true, -10, false, 0, [](const TRow& r) { return r.Number <= -10; }},
        {"prefix of a unique two-field key", "ByNumberName", true, 2, true, 6,
         [](const TRow& r) { return r.Number >= 2 && r.Number <= 6; }},
    };
    const std::vector<TOrder> orders = Orders();
    for (const Case& c : cases) {
        const TOrder& order = *std::find_if(orders.begin(), orders.end(),
                                            [&](const TOrder& o) { return std::string(o.IndexName) == c.Index; });
        cursor_->SetIndexName(ShortString(c.Index));
        TRecordImage start = image(c.Start);
        TRecordImage end = image(c.End);
        cursor_->SetRange(false, c.HasStart ? start.Data() : nullptr, 1, c.HasEnd ? end.Data() : nullptr, 1);
        ExpectWalk(Expected(order, c.Keep), c.What);
        cursor_->ResetRange();
        EXPECT_EQ(static_cast<std::int32_t>(rows_.size()), cursor_->GetRecordCount()) << c.What;
    }
}

// The range's first record as its bounds found it serves every walk from the start, also
// after searches within the range and walks that left its first leaf.
TEST_F(NavigationModel, RangesWalkFromTheirStartAfterSearchesWithinThem)
{
    Build(0, 600);
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    auto image = [&](std::int32_t number) {
        TRecordImage r(fields_, cursor_->GetTable()->GetRecordSize());
        r.SetInteger(3, number);
        return r;
    };
    const TOrder order = [&] {
        for (const TOrder& o : Orders())
            if (o.IndexName != nullptr && std::string(o.IndexName) == "ByNumber") return o;
        return Orders().front();
    }();
    cursor_->SetIndexName(ShortString("ByNumber"));
    for (const auto& [low, high] : std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {-3, 4}, {-20, 19}}) {
        const std::string what = std::to_string(low) + ".." + std::to_string(high);
        const auto keep = [low = low, high = high](const TRow& r) { return r.Number >= low && r.Number <= high; };
        TRecordImage start = image(low);
        TRecordImage end = image(high);
        cursor_->SetRange(false, start.Data(), 1, end.Data(), 1);
        ExpectWalk(Expected(order, keep), what);
        // Integer division truncates towards zero, so all three ranges search for 0: 0 / 2, 1 / 2
        // and -1 / 2. That value lies inside each of them, and the search leaves the cursor on a
        // found record before the next walk sets out.
        TRecordImage middle = image((low + high) / 2);
        EXPECT_TRUE(cursor_->FindKey(false, middle.Data(), buffer.data(), 0, true, 1)) << what;
        ExpectWalk(Expected(order, keep), what + " after a search");
        ExpectWalk(Expected(order, keep), what + " again");
    }
    cursor_->ResetRange();
}

// The bounds of ranges that lie within one leaf, end at a leaf's edge or span several, and
// of empty ones: the first ordinal and the record count of the model, in both directions.
TEST_F(NavigationModel, RangeBoundsAreTheModelsOrdinals)
{
    Build(0, 600);
    auto image = [&](std::int32_t number) {
        TRecordImage r(fields_, cursor_->GetTable()->GetRecordSize());
        r.SetInteger(3, number);
        return r;
    };
    auto count = [&](const std::function<bool(const TRow&)>& keep) {
        return static_cast<std::int32_t>(std::count_if(rows_.begin(), rows_.end(), keep));
    };
    for (const bool descending : {false, true}) {
        cursor_->SetIndexName(ShortString(descending ? "ByNumberDown" : "ByNumber"));
        // Low runs past both limits of the data, -18 and 18, and high goes from low - 1 to low +
        // 3: an inverted range, a single value and spans of up to four values. That makes 40 * 5 =
        // 200 ranges for each direction.
        for (std::int32_t low = -20; low <= 19; ++low) {
            for (std::int32_t high = low - 1; high <= low + 3; ++high) {
                SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high) + (descending ? " down" : ""));
                TRecordImage start = image(descending ? high : low);
                TRecordImage end = image(descending ? low : high);
                cursor_->SetRange(false, start.Data(), 1, end.Data(), 1);
                const std::int32_t inside = count([&](const TRow& r) { return r.Number >= low && r.Number <= high; });
                EXPECT_EQ(cursor_->GetRecordCount(), inside);
                if (inside > 0) {
                    // Positions count from one over the whole index, not within the range. With 30
                    // records before the range and 16 in it, the range must span 31 to 46. An
                    // empty range has no first record, so its positions are not checked.
                    const std::int32_t before =
                        count([&](const TRow& r) { return descending ? r.Number > high : r.Number < low; });
                    EXPECT_EQ(cursor_->RangeFirstPosition(), before + 1);
                    EXPECT_EQ(cursor_->RangeLastPosition(), before + inside);
                }
            }
        }
        cursor_->ResetRange();
    }
}

// ---- another cursor's inserts at the ends and index switches ----------------------------

class OtherCursorChanges : public ::testing::Test {
protected:
    // One cursor is under test and the other makes most of the changes; both come from one
    // environment and so share its directory. The numbers 10 to 40 are appended in order, which
    // makes them physical records 1 to 4, and later tests count on that.
    void SetUp() override
    {
        fields_ = PolicyFields(20);
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        env_.CreateTable("POLICY", fields_, &primary,
                         {MakeIndex(fields_, "ByNumber", {{3}}, false), MakeIndex(fields_, "ByNumberDown", {{3}}, false, true)});
        cursor_ = env_.OpenCursor("POLICY");
        other_ = env_.OpenCursor("POLICY");
        for (int number : {10, 20, 30, 40}) Append(number);
    }
    TRecordImage Image(int number) const
    {
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        // Padding to three digits makes name order equal number order: 4 gives N004 and 40 gives
        // N040. The number must lie within 0 to 999; with four digits, 3 - digits.size() wraps
        // round to a huge unsigned count.
        const std::string digits = std::to_string(number);
        image.SetString(2, "N" + std::string(3 - digits.size(), '0') + digits).SetInteger(3, number);
        return image;
    }
    void Append(int number) { AppendRecord(*other_, Image(number)); }
    int Number(const std::vector<std::uint8_t>& buffer) const { return IntegerField(buffer.data(), fields_[2]); }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_, other_;
};

// Before the first (after the last) record, a new first (last) record inserted by another
// cursor is the next (prior) record, as if it had been there before the call.
TEST_F(OtherCursorChanges, NewFirstAndLastRecordsAreNotSkippedFromTheEnds)
{
    struct TCase {
        const char* Index;  // nullptr: record-number order
        int First, Last, Later;  // the new first record, the new last and the one after it
    };
    // The cases build on one another, as their records stay in the table. New values must
    // therefore lie beyond the earlier ones in their order: 4 below 5, 199 and 200 above 100, 299
    // above 200, and 3 and 2 below 4. The 0 in the last case is a filler that is replaced below.
    const std::vector<TCase> cases{
        {"ByNumber", 5, 99, 100}, {"", 4, 199, 200}, {"ByNumberDown", 299, 3, 2}, {nullptr, 0, 399, 400}};
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index == nullptr ? "record-number order" : c.Index);
        if (c.Index == nullptr)
            cursor_->SelectIndex(RecordNumberOrder);
        else
            cursor_->SetIndexName(ShortString(c.Index));
        int first = c.First;
        if (c.Index == nullptr) {
            // The freed first place is the one the next append takes.
            other_->SelectIndex(RecordNumberOrder);
            // In record-number order a new record cannot come first by its value, so a place has
            // to be freed there. The number of the record deleted from it is kept in first and
            // appended again below.
            ASSERT_TRUE(other_->SetToRecordNumber(1));
            ASSERT_EQ(other_->GetCurrentRecord(buffer.data(), false), 0);
            first = Number(buffer);
            other_->DeleteRecord(buffer.data(), false);
        }
        cursor_->SetToBegin();
        // One record is read from the beginning before the insert, so the cursor has already met
        // the old first record when the new one arrives. Without this read a remembered first
        // record would go untested.
        ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        cursor_->SetToBegin();
        Append(first);
        ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(Number(buffer), first);
        // The start of a walk reads the first record as it is when the walk reads it.
        cursor_->StartForwardWalk();
        if (c.Index != nullptr) other_->SetIndexName(ShortString(c.Index));
        other_->SetToBegin();
        ASSERT_EQ(other_->GetNextRecord(buffer.data()), 0);
        // The deletion falls between StartForwardWalk and the first read, so a first record fixed
        // when the walk was started would now be the wrong one.
        other_->DeleteRecord(buffer.data(), false);
        ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        EXPECT_NE(Number(buffer), first);
        // Appending the number again restores the record for the cases that follow. In
        // record-number order it also fills the freed first place, so that c.Last goes to the end
        // of the file, where the backward read expects it.
        Append(first);
        cursor_->SetToEnd();
        Append(c.Last);
        ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(Number(buffer), c.Last);
        // After EOF reached by walking, the same.
        cursor_->SetToEnd();
        ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
        // Here the cursor reaches EOF by stepping off the last record and not through SetToEnd, so
        // it may still remember that record; the one appended after it must come first all the
        // same.
        EXPECT_EQ(cursor_->GetNextRecord(buffer.data()), VELLUM_EOF);
        Append(c.Later);
        ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(Number(buffer), c.Later);
    }
}

// Back from an index order to record-number order the cursor stays on its record.
TEST_F(OtherCursorChanges, SwitchingToRecordNumberOrderKeepsTheCurrentRecord)
{
    struct TCase {
        const char* Index;
        int Steps;  // GetNextRecord calls from the beginning
        int Current, Next;
    };
    // Traced for ByNumberDown: two steps read 40 and 30, the switch keeps 30, and the next by
    // record number is 40. A Next of 0 means EOF, as after 40, which is physical record 4.
    const std::vector<TCase> cases{{"ByNumberDown", 2, 30, 40}, {"ByNumber", 2, 20, 30}, {"", 4, 40, 0}};
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        cursor_->SelectIndex(RecordNumberOrder);
        // Record 1 is made current in record-number order first. If the switch back fell to that
        // old position, the number read would be 10, which no case expects.
        ASSERT_TRUE(cursor_->SetToRecordNumber(1));
        cursor_->SetIndexName(ShortString(c.Index));
        cursor_->SetToBegin();
        for (int i = 0; i < c.Steps; ++i) ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
        cursor_->SelectIndex(RecordNumberOrder);
        ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(Number(buffer), c.Current);
        if (c.Next == 0) {
            EXPECT_EQ(cursor_->GetNextRecord(buffer.data()), VELLUM_EOF);
        } else {
            ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
            EXPECT_EQ(Number(buffer), c.Next);
        }
    }
}

// A walk in index order sees what another cursor of the process changes in the leaf it
// stands on between two steps: a record added ahead of it comes next, a deleted one is
// passed, in both directions; also inside a transaction, and after its rollback the walk
// gives the records as they were.
TEST_F(OtherCursorChanges, WalkSeesAnotherCursorsChangesInItsLeaf)
{
    std::set<int> model{10, 20, 30, 40};
    for (int number = 50; number <= 600; number += 10) {
        Append(number);
        model.insert(number);
    }
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    std::vector<std::uint8_t> found(cursor_->GetRecordBufferSize());
    other_->SetIndexName(ShortString("ByNumber"));
    auto erase = [&](int number) {
        const TRecordImage image = Image(number);
        ASSERT_TRUE(other_->FindKey(false, image.Data(), found.data(), 0, false, 1));
        other_->DeleteRecord(found.data(), false);
        model.erase(number);
    };
    // The model's record after (before) the number, 0 when none.
    auto neighbour = [&](int at, bool forward) {
        // Both bounds leave out the number itself, and it need not be in the model. 0 can stand
        // for none because the numbers this test uses are positive.
        if (forward) {
            const auto it = model.upper_bound(at);
            return it == model.end() ? 0 : *it;
        }
        const auto it = model.lower_bound(at);
        return it == model.begin() ? 0 : *std::prev(it);
    };
    auto walk = [&](bool forward) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        cursor_->SetIndexName(ShortString("ByNumber"));
        auto step = [&] { return forward ? cursor_->GetNextRecord(buffer.data()) : cursor_->GetPriorRecord(buffer.data()); };
        if (forward)
            cursor_->SetToBegin();
        else
            cursor_->SetToEnd();
        int expected = forward ? *model.begin() : *model.rbegin();
        for (int n = 0; expected != 0; ++n) {
            ASSERT_EQ(step(), 0);
            const int at = Number(buffer);
            ASSERT_EQ(at, expected);
            const int ahead = at + (forward ? 3 : -3);
            // Traced forward: step 0 stands on 10 and adds 13, step 1 reads 13 and deletes 20, so
            // step 2 expects 30. At step 9, on 90, both rules apply: 93 is added and deleted again
            // before the walk can reach it.
            if (n % 3 == 0 && !model.contains(ahead)) {
                Append(ahead);
                model.insert(ahead);
            }
            if (n % 4 == 1 && neighbour(at, forward) != 0) erase(neighbour(at, forward));
            expected = neighbour(at, forward);
        }
        EXPECT_EQ(step(), forward ? VELLUM_EOF : VELLUM_BOF);
    };
    const std::set<int> before = model;
    // The transaction belongs to the directory both cursors share. The model is a plain set that
    // no rollback reaches, so it is copied beforehand and put back by hand; the walks are then
    // repeated outside a transaction.
    env_.Directory->StartTransaction(false);
    for (const bool forward : {true, false}) walk(forward);
    env_.Directory->RollbackTransaction(false);
    model = before;
    std::vector<int> walked;
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(buffer.data()) == 0) walked.push_back(Number(buffer));
    EXPECT_EQ(walked, std::vector<int>(before.begin(), before.end()));
    for (const bool forward : {true, false}) walk(forward);
}

// Range walks over leaves that stay the same while the range changes, and after another
// cursor changed a leaf: each walk ends at its own range's bounds, in either direction.
TEST_F(OtherCursorChanges, RangeWalksEndAtEachNewRangesBounds)
{
    // 650 comes later, from the other cursor, into a leaf the walks passed.
    std::vector<int> numbers{10, 20, 30, 40};
    for (int number = 41; number <= 999; ++number) {
        if (number == 650) continue;
        Append(number);
        numbers.push_back(number);
    }
    struct TCase {
        int Low, High;
        int Added;  // appended by the other cursor before the walk (0: none)
    };
    // Each narrow range begins in the end leaf the wide one before it walked last.
    const std::vector<TCase> cases{{1, 2000, 0},  {990, 995, 0},  {1, 2000, 0},  {15, 35, 0},  {41, 999, 0},
                                   {100, 900, 0}, {100, 101, 0},  {500, 500, 0}, {42, 998, 0}, {300, 700, 0},
                                   {300, 700, 650}, {1, 5, 0},    {995, 2000, 0}};
    // Image cannot serve here: the upper bound of 2000 has four digits, more than its padded names
    // allow. The range compares the number field alone, so no name is needed.
    auto bound = [&](int number) {
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        image.SetInteger(3, number);
        return image;
    };
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    cursor_->SetIndexName(ShortString("ByNumber"));
    // Through all the ranges one way, then the next: from SetToBegin, from StartForwardWalk,
    // backward from SetToEnd.
    enum class TWalk { FromBegin, Forward, FromEnd };
    for (const TWalk walk : {TWalk::FromBegin, TWalk::Forward, TWalk::FromEnd}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High) + " walk " +
                         std::to_string(static_cast<int>(walk)));
            // 650 is appended once, on the first of the three passes; later passes find it in the
            // list. On that first pass the range 300 to 700 grows from 400 to 401 records between
            // two neighbouring cases, in leaves the cursor has just walked.
            if (c.Added != 0 && std::find(numbers.begin(), numbers.end(), c.Added) == numbers.end()) {
                Append(c.Added);
                numbers.insert(std::lower_bound(numbers.begin(), numbers.end(), c.Added), c.Added);
            }
            std::vector<int> expected;
            for (int number : numbers)
                if (number >= c.Low && number <= c.High) expected.push_back(number);
            const TRecordImage low = bound(c.Low), high = bound(c.High);
            cursor_->SetRange(false, low.Data(), 1, high.Data(), 1);
            std::vector<int> walked;
            if (walk != TWalk::FromEnd) {
                if (walk == TWalk::FromBegin)
                    cursor_->SetToBegin();
                else
                    cursor_->StartForwardWalk();
                while (cursor_->GetNextRecord(buffer.data()) == 0) walked.push_back(Number(buffer));
            } else {
                cursor_->SetToEnd();
                while (cursor_->GetPriorRecord(buffer.data()) == 0) walked.insert(walked.begin(), Number(buffer));
            }
            EXPECT_EQ(walked, expected);
            EXPECT_EQ(cursor_->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
        }
    }
    cursor_->ResetRange();
}

// The read-ahead of a walk in index order stops at the range's end: the records behind it
// are never read into the cache, in either direction.
TEST_F(OtherCursorChanges, ReadAheadStopsAtTheRangesEnd)
{
    // Records 5.. hold the numbers 41..; the primary index orders them as they were appended.
    for (int number = 41; number <= 200; ++number) Append(number);
    // 41 was appended as record 5, so a record is its number less 36: 100 to 102 are records 64 to
    // 66, and the neighbours that must stay out of the cache are 63 and 67.
    auto record = [](int number) { return static_cast<std::uint32_t>(number - 36); };
    struct TCase {
        int Low, High;
        bool Backward;
    };
    const std::vector<TCase> cases{{100, 100, false}, {100, 102, false}, {100, 100, true}, {100, 102, true}};
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    TDataFile& data = cursor_->GetTable()->GetDataFile();
    cursor_->SetIndexName(ShortString(""));
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Low) + ".." + std::to_string(c.High) + (c.Backward ? " backward" : ""));
        const TRecordImage low = Image(c.Low), high = Image(c.High);
        cursor_->SetRange(false, low.Data(), 1, high.Data(), 1);
        // The cache is emptied after the range is set and before the walk, so what is found in it
        // later was read by the walk's single step below. That one step has to bring in the entire
        // range, all three records for 100 to 102.
        data.DropCachedRecords();
        if (c.Backward) {
            cursor_->SetToEnd();
            ASSERT_EQ(cursor_->GetPriorRecord(buffer.data()), 0);
            EXPECT_EQ(Number(buffer), c.High);
        } else {
            cursor_->SetToBegin();
            ASSERT_EQ(cursor_->GetNextRecord(buffer.data()), 0);
            EXPECT_EQ(Number(buffer), c.Low);
        }
        for (int number = c.Low; number <= c.High; ++number) EXPECT_TRUE(data.IsRecordCached(record(number))) << number;
        EXPECT_FALSE(data.IsRecordCached(record(c.Low - 1)));
        EXPECT_FALSE(data.IsRecordCached(record(c.High + 1)));
        cursor_->ResetRange();
    }
}

// A walk in record-number order that changes and deletes records as it goes (as UPDATE and
// DELETE walk, long enough to read in runs) reads each record as it is: its own change, and
// another cursor's changes of records ahead of it; a later walk reads every record as
// changed. Outside a transaction and inside one; of a plain table and of an encrypted one.
TEST_F(OtherCursorChanges, ChangingWalkReadsEachRecordAsItIs)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        // Replacing the pointers closes the cursors of the plain table. The helpers work on
        // cursor_ and other_, so the rest of the loop runs unchanged on SECRET. The password is
        // added to the session before the cursors open.
        if (encrypted) {
            const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
            env_.CreateTable("SECRET", fields_, &primary, {MakeIndex(fields_, "ByNumber", {{3}}, false)}, 0, true,
                             "Secret");
            env_.Session->AddPassword("Secret");
            cursor_ = env_.OpenCursor("SECRET");
            other_ = env_.OpenCursor("SECRET");
            for (int number : {10, 20, 30, 40}) Append(number);
        }
        const std::size_t size = cursor_->GetRecordBufferSize();
        // Image is not used because the numbers go up to 30000. Record i gets the number i * 10,
        // which continues the four records 10 to 40, so the model can start as n * 10 throughout.
        for (int i = 5; i <= 3000; ++i) {
            TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
            image.SetString(2, "R" + std::to_string(i)).SetInteger(3, i * 10);
            AppendRecord(*other_, image);
        }
        std::map<std::int32_t, int> model;  // record number -> Number
        for (std::int32_t n = 1; n <= 3000; ++n) model[n] = n * 10;
        std::vector<std::uint8_t> buffer(size), edit(size), found(size);
        auto setNumber = [&](std::vector<std::uint8_t>& record, int number) {
            PutI32(record.data() + fields_[2].Offset + 1, number);
        };
        other_->SetIndexName(ShortString("ByNumber"));
        auto walk = [&] {
            cursor_->SelectIndex(RecordNumberOrder);
            cursor_->SetToBegin();
            std::size_t visited = 0;
            const std::size_t before = model.size();
            std::int32_t last = 0;
            bool deleted = false;
            for (int step = 1;; ++step) {
                // Deleting a record leaves the cursor on the one after it, so that one is read as
                // the current record. Calling GetNextRecord there would skip it, and the count of
                // visited records would fall short.
                const EngineCode code =
                    deleted ? cursor_->GetCurrentRecord(buffer.data(), false) : cursor_->GetNextRecord(buffer.data());
                if (code != 0) break;
                deleted = false;
                const std::int32_t n = cursor_->GetPhysicalRecordNumber();
                ASSERT_GT(n, last);
                last = n;
                ++visited;
                ASSERT_TRUE(model.contains(n)) << n;
                ASSERT_EQ(Number(buffer), model[n]) << n;
                // Record n + 40 is found through its number, which must stay unique. The numbers
                // start 10 apart, and one walk adds at most 1 by its own change and 2 by the other
                // cursor's, so three walks add at most 9 and no two records meet.
                if (step % 700 == 0 && model.contains(n + 40)) {
                    TRecordImage key(fields_, cursor_->GetTable()->GetRecordSize());
                    key.SetInteger(3, model[n + 40]);
                    ASSERT_TRUE(other_->FindKey(false, key.Data(), found.data(), 0, false, 1));
                    setNumber(found, model[n + 40] + 2);
                    other_->ModifyRecord(found.data(), true, false);
                    model[n + 40] += 2;
                }
                // Steps divisible by 3 change the record, those divisible by 7 but not by 3 delete
                // it. The first walk of 3000 steps thus changes 1000 records and deletes 428 - 142
                // = 286, leaving 2714 for the next.
                if (step % 3 == 0) {
                    ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), true), 0);
                    edit = buffer;
                    setNumber(edit, model[n] + 1);
                    cursor_->ModifyRecord(edit.data(), true, false);
                    model[n] += 1;
                    ASSERT_EQ(cursor_->GetCurrentRecord(buffer.data(), false), 0);
                    ASSERT_EQ(Number(buffer), model[n]) << n;
                } else if (step % 7 == 0) {
                    cursor_->DeleteRecord(buffer.data(), true);
                    model.erase(n);
                    deleted = true;
                }
            }
            EXPECT_EQ(visited, before);
            std::map<std::int32_t, int> read;
            cursor_->SetToBegin();
            while (cursor_->GetNextRecord(buffer.data()) == 0)
                read[cursor_->GetPhysicalRecordNumber()] = Number(buffer);
            EXPECT_EQ(read, model);
        };
        walk();
        env_.Directory->StartTransaction(false);
        walk();
        env_.Directory->CommitTransaction(true, false, false);
        walk();
    }
}

// The first record of a range whose bounds were found before a change by this cursor or
// another one is the first record after the change, for either start of the walk.
TEST_F(OtherCursorChanges, ARangesFirstRecordFollowsChangesAfterItsBounds)
{
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    // Walks in the given cursor's own order and range, so for cursor_ the number has to lie within
    // 15 to 35. Reaching FAIL means that it was not found. The search moves that cursor, which is
    // why the walks below set their own start.
    auto remove = [&](TDataCursor& cursor, int number) {
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0)
            if (Number(buffer) == number) return cursor.DeleteRecord(buffer.data(), false);
        FAIL() << number;
    };
    struct TCase {
        const char* What;
        std::function<void()> Change;
        std::vector<int> Expected;
    };
    // Each case starts from what the one before left. From 20 and 30 in the range, 16 comes and
    // goes, 20 goes, then 17 comes and goes, which leaves 30; reordering the cases breaks the
    // expected lists.
    const std::vector<TCase> cases{
        {"another cursor's new first record", [&] { Append(16); }, {16, 20, 30}},
        {"another cursor deletes the first", [&] { remove(*other_, 16); }, {20, 30}},
        {"another cursor deletes the next first", [&] { remove(*other_, 20); }, {30}},
        {"this cursor's new first record", [&] { AppendRecord(*cursor_, Image(17)); }, {17, 30}},
        {"this cursor deletes the first", [&] { remove(*cursor_, 17); }, {30}},
    };
    cursor_->SetIndexName(ShortString("ByNumber"));
    const TRecordImage low = Image(15), high = Image(35);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The bounds are set before the change and not again after it, so both walks depend on the
        // cursor noticing that the first record it found is out of date.
        cursor_->SetRangeWithoutPosition(false, low.Data(), 1, high.Data(), 1);
        c.Change();
        for (const bool fromBegin : {true, false}) {
            if (fromBegin)
                cursor_->SetToBegin();
            else
                cursor_->StartForwardWalk();
            std::vector<int> walked;
            while (cursor_->GetNextRecord(buffer.data()) == 0) walked.push_back(Number(buffer));
            EXPECT_EQ(walked, c.Expected) << (fromBegin ? "SetToBegin" : "StartForwardWalk");
        }
    }
    cursor_->ResetRange();
}

// A long scan reads ahead past the shared cache: what another cursor of the process changes
// ahead of it, written or only cached within a transaction, is what the scan delivers, in
// both directions; a range's scan also ends with the range, its runs going from leaf to leaf.
TEST_F(OtherCursorChanges, LongScanDeliversAnotherCursorsChangesAhead)
{
    constexpr int Count = 2500;
    // Adding 1000000 gives all these names the same length, so their order equals number order up
    // to 2549. The code tells a changed record from an untouched one: C as first written, NEAR or
    // FAR after the change.
    auto image = [&](int number, const std::string& code) {
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        image.SetString(2, "S" + std::to_string(1000000 + number)).SetInteger(3, number).SetString(4, code);
        return image;
    };
    std::set<int> model{10, 20, 30, 40};
    for (int number = 50; number < 50 + Count; ++number) {
        AppendRecord(*other_, image(number, "C"));
        model.insert(number);
    }
    struct TCase {
        const char* What;
        bool Forward;
        bool Transaction;
        int Steps;  // records read before the change
        bool Range = false;  // from 150 to 50 + Count - 100
    };
    const std::vector<TCase> cases{
        {"forward", true, false, 400},       {"backward", false, false, 400},
        {"forward, transaction", true, true, 700}, {"backward, transaction", false, true, 700},
        {"forward, at once", true, false, 5},
        {"range forward", true, false, 400, true}, {"range backward", false, false, 400, true},
        {"range forward, transaction", true, true, 700, true},
    };
    const int rangeLow = 150, rangeHigh = 50 + Count - 100;
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    std::vector<std::uint8_t> edit(other_->GetRecordBufferSize());
    other_->SetIndexName(ShortString("ByNumber"));
    cursor_->SetIndexName(ShortString("ByNumber"));
    const TFieldDescriptor& code = fields_[3];
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const int dir = c.Forward ? 1 : -1;
        auto step = [&] { return c.Forward ? cursor_->GetNextRecord(buffer.data()) : cursor_->GetPriorRecord(buffer.data()); };
        const TRecordImage low = image(rangeLow, ""), high = image(rangeHigh, "");
        if (c.Range) cursor_->SetRange(false, low.Data(), 1, high.Data(), 1);
        auto inView = [&](int number) { return !c.Range || (number >= rangeLow && number <= rangeHigh); };
        if (c.Forward)
            cursor_->SetToBegin();
        else
            cursor_->SetToEnd();
        std::map<int, std::string> seen;
        int at = 0;
        // Traced for 400 steps forward: the first four read 10 to 40 and step 5 reads 50, so step
        // 400 stands on 445. The changes then fall on 450 and 1345 and the deletion on 453.
        // Backward from 2549 the scan stands on 2150, with 2145, 1250 and 2142.
        for (int i = 0; i < c.Steps; ++i) {
            ASSERT_EQ(step(), 0);
            at = Number(buffer);
            seen[at] = StringField(buffer.data(), code);
        }
        if (c.Transaction) env_.Directory->StartTransaction(false);
        // One record changed and one deleted a few places ahead, one changed far ahead.
        const std::map<int, std::string> changed{{at + dir * 5, "NEAR"}, {at + dir * 900, "FAR"}};
        for (const auto& [number, text] : changed) {
            ASSERT_TRUE(other_->FindKey(false, image(number, "").Data(), edit.data(), 0, false, 1));
            ASSERT_EQ(other_->GetCurrentRecord(edit.data(), true), 0);
            TRecordImage modified = image(number, text);
            std::memcpy(edit.data(), modified.Data(), cursor_->GetTable()->GetRecordSize());
            other_->ModifyRecord(edit.data(), true, false);
        }
        const int gone = at + dir * 8;
        ASSERT_TRUE(other_->FindKey(false, image(gone, "").Data(), edit.data(), 0, false, 1));
        other_->DeleteRecord(edit.data(), false);
        model.erase(gone);
        while (step() == 0) {
            const int number = Number(buffer);
            // The expected number is looked up in the model, from which the deleted one is already
            // erased, so a skipped, repeated or deleted record fails at the place where it occurs.
            const auto next = c.Forward ? model.upper_bound(at) : std::prev(model.lower_bound(at));
            ASSERT_EQ(number, *next);
            at = number;
            seen[at] = StringField(buffer.data(), code);
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(std::count_if(model.begin(), model.end(), inView)));
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const auto& s) { return inView(s.first); }));
        if (c.Range) cursor_->ResetRange();
        EXPECT_FALSE(seen.contains(gone));
        for (const auto& [number, text] : changed) EXPECT_EQ(seen[number], text) << number;
        // A rollback undoes both changes and the deletion by itself. Without a transaction the
        // deleted record is appended again with its old code, and the loop below sets the two
        // changed ones back to C. Either way the next case starts with the full set of numbers.
        if (c.Transaction) {
            env_.Directory->RollbackTransaction(false);
        } else {
            TRecordImage back = image(gone, "C");
            AppendRecord(*other_, back);
        }
        model.insert(gone);
        // Back as it was for the next case, the deleted record at the end of the file.
        for (const auto& [number, text] : changed) {
            if (c.Transaction) break;
            ASSERT_TRUE(other_->FindKey(false, image(number, "").Data(), edit.data(), 0, false, 1));
            ASSERT_EQ(other_->GetCurrentRecord(edit.data(), true), 0);
            TRecordImage restored = image(number, "C");
            std::memcpy(edit.data(), restored.Data(), cursor_->GetTable()->GetRecordSize());
            other_->ModifyRecord(edit.data(), true, false);
        }
    }
}

// An index chosen without a position: the next record is the first of the new order, the
// prior one the last, whatever record the old order stood on.
TEST_F(OtherCursorChanges, AnIndexSelectedWithoutPositionWalksFromItsEnds)
{
    struct TCase {
        const char* Index;
        int First, Last;
    };
    const std::vector<TCase> cases{{"ByNumber", 10, 40}, {"ByNumberDown", 40, 10}, {"", 10, 40}};
    std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        for (const bool forward : {true, false}) {
            cursor_->SelectIndex(RecordNumberOrder);
            // Record 3 holds 30, which is neither first nor last in the three orders tested, so a
            // position carried over would give a wrong neighbour.
            ASSERT_TRUE(cursor_->SetToRecordNumber(3));
            // The secondary slots follow the order in which SetUp lists the indexes, ByNumber
            // before ByNumberDown.
            const std::uint8_t slot = c.Index[0] == 0 ? PrimaryIndexSlot : (c.Index == std::string("ByNumber") ? 1 : 2);
            cursor_->SelectIndexWithoutPosition(slot);
            EXPECT_EQ(cursor_->GetCurrentIndex(), slot);
            EXPECT_EQ(cursor_->GetRecordCount(), 4);
            ASSERT_EQ(forward ? cursor_->GetNextRecord(buffer.data()) : cursor_->GetPriorRecord(buffer.data()), 0);
            EXPECT_EQ(Number(buffer), forward ? c.First : c.Last);
            EXPECT_EQ(cursor_->GetRecordNumber(), forward ? 1 : 4);
        }
    }
}

}  // namespace
