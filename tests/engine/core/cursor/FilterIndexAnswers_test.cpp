// Filters answered through indexes give exactly the records a record-by-record evaluation
// gives: a fixed-seed differential over random tables and random filters (every operator
// both ways round, NULLs, IN, BETWEEN, LIKE, partial compares, NOT, AND/OR nests, constants
// the column cannot hold), on unique, non-unique, descending and case-insensitive indexes,
// under a language, under a range, with cumulative filters and after changes of the cursor's
// own and of another user. Also the named cases and the cost choices, observed through the
// records the filter scans read. Then TEXTSEARCH, TEXTOCCURS and text compares on a memo and
// a string of the full-text index, against the index, the scan and a model of the texts.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/EngineErrors.h"
#include "platform/db/values/StoredDateTime.h"
#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// Field numbers count from 1 in the order of SampleFields, so field n is found at fields_[n - 1].
// Atom's table of column names is indexed by the same numbers, which is why it starts with an
// empty entry; a new field has to go into all three places.
enum : std::uint16_t { fID = 1, fName, fNum, fAmount, fDay, fFlag, fCode };

std::vector<TFieldDescriptor> SampleFields()
{
    std::vector<TFieldDescriptor> fields{
        MakeField(fID, "ID", fldInteger, 0, fldstAutoInc), MakeField(fName, "Name", fldString, 8),
        MakeField(fNum, "Num", fldInteger),             MakeField(fAmount, "Amount", fldFloat),
        MakeField(fDay, "Day", fldDate),                MakeField(fFlag, "Flag", fldBoolean),
        MakeField(fCode, "Code", fldString, 6),
    };
    // The offsets have to be set before the list is used: RandomRecord and the range bounds write
    // straight to Offset, and MakeIndex is given these same descriptors.
    LayOutFields(fields);
    return fields;
}

// Names in Windows-1252, with case pairs, accents, a blank, and the empty text.
const std::vector<std::string> NamePool = {"",  "a",   "ab",  "abc", "B",   "ca",     "cat",    "Cat",
                                           "CAT", "dog", "\xE9", "\xC9", "\xDF", "zz", "a b", "\xFF"};
// 0.0 and -0.0 compare equal but differ in their bits, so a key made from the raw bytes and an
// evaluation of the value could disagree about them.
const std::vector<double> AmountPool = {-1.5, 0.0, -0.0, 2.25, 10.0, 3.5, 1e6};

// Creates the indexed table and draws the records, constants, filters and options for it from one
// generator. A draw added or removed anywhere therefore changes what all later rounds of the same
// seed see. The environment is held by reference and must outlive the table.
class TSampleTable {
public:
    TSampleTable(TCursorEnv& env, const std::string& name, std::uint16_t localeId, std::uint32_t seed)
        : env_(env), name_(name), fields_(SampleFields()), rng_(seed)
    {
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{fID}}, true);
        // Num and Day appear with NULLs, and Name and Amount with many duplicates, so the indexes
        // hold equal keys and NULL keys. Name has two indexes that differ only in the last flag,
        // which gives a compare that ignores case an index of its own.
        env_.CreateTable(name_, fields_, &primary,
                         {MakeIndex(fields_, "ByNumId", {{fNum}, {fID}}, true),
                          MakeIndex(fields_, "ByName", {{fName}}, false),
                          MakeIndex(fields_, "ByNameCI", {{fName}}, false, false, true),
                          MakeIndex(fields_, "ByAmountDesc", {{fAmount}}, false, true),
                          MakeIndex(fields_, "ByDayDesc", {{fDay, true}}, false),
                          MakeIndex(fields_, "ByFlag", {{fFlag}}, false),
                          MakeIndex(fields_, "ByCodeDescNum", {{fCode, true}, {fNum}}, false)},
                         localeId);
        cursor_ = env_.OpenCursor(name_);
    }

    TDataCursor& Cursor() { return *cursor_; }
    std::mt19937& Rng() { return rng_; }
    const std::vector<TFieldDescriptor>& Fields() const { return fields_; }

    // Gives 0 to n - 1; n must be above zero. The standard fixes the numbers of mt19937 but not
    // those of its distributions, so a plain remainder keeps the drawn numbers the same with any
    // library. The slight bias of the remainder does not matter here.
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    // A random record image (every nullable field NULL now and then).
    std::vector<std::uint8_t> RandomRecord()
    {
        // The buffer starts as zeros, and both the text fields and the NULL fields rely on it: a
        // short text gets its trailing zeros from here, and a NULL field keeps a zero value behind
        // its zero indicator. ID is not set, as it is the auto-increment field.
        std::vector<std::uint8_t> bytes(cursor_->GetRecordBufferSize(), 0);
        auto field = [&](std::uint16_t n) -> const TFieldDescriptor& { return fields_[n - 1u]; };
        // Writes the indicator byte at the field's offset, 1 for a value and 0 for NULL, and tells
        // the caller whether to fill in the value that starts one byte later. About one field in
        // six becomes NULL.
        auto present = [&](std::uint16_t n) {
            const bool value = Pick(6) != 0;
            bytes[field(n).Offset] = value ? 1 : 0;
            return value;
        };
        if (present(fName)) {
            const std::string& s = NamePool[static_cast<std::size_t>(Pick(static_cast<int>(NamePool.size())))];
            // Copies no terminator; the longest name in the pool has three characters and the
            // field holds eight. For the empty name no byte is copied but the indicator stays 1,
            // so the record holds an empty text and not a NULL.
            std::memcpy(&bytes[field(fName).Offset + 1u], s.data(), s.size());
        }
        // Stored numbers run from -3 to 12, while Constant draws whole numbers from -4 to 11. So a
        // filter can name -4, below every stored value, and the largest stored value 12 lies above
        // all the whole numbers drawn.
        if (present(fNum)) PutI32(&bytes[field(fNum).Offset + 1u], Pick(16) - 3);
        if (present(fAmount)) {
            const double v = AmountPool[static_cast<std::size_t>(Pick(static_cast<int>(AmountPool.size())))];
            std::memcpy(&bytes[field(fAmount).Offset + 1u], &v, sizeof v);
        }
        if (present(fDay)) {
            std::int32_t day = 0;
            TryEncodeDate(2024, 3, 1 + Pick(10), day);
            PutI32(&bytes[field(fDay).Offset + 1u], day);
        }
        if (present(fFlag)) {
            const std::uint16_t flag = static_cast<std::uint16_t>(Pick(2));
            std::memcpy(&bytes[field(fFlag).Offset + 1u], &flag, sizeof flag);
        }
        if (present(fCode)) {
            // Codes are C0 to C3, while Constant goes up to C4, which no record holds.
            const std::string code = "C" + std::to_string(Pick(4));
            std::memcpy(&bytes[field(fCode).Offset + 1u], code.data(), code.size());
        }
        return bytes;
    }

    void Fill(int records)
    {
        for (int i = 0; i < records; ++i) {
            std::vector<std::uint8_t> bytes = RandomRecord();
            // Each record is appended through a writer cursor of its own, not through cursor_, so
            // for cursor_ these are changes it did not make itself.
            std::unique_ptr<TDataCursor> writer = WriterCursor(*cursor_);
            writer->AppendRecord(bytes.data(), false);
        }
    }

    // A random constant for a column, now and then one the column cannot hold.
    std::string Constant(std::uint16_t column)
    {
        switch (column) {
        case fName: {
            // The starred texts ask for a partial compare when the options allow it. The last long
            // one has 16 characters, twice what the Name column can hold, so no stored value can
            // equal it.
            static const std::vector<std::string> extra = {"ca*", "c*", "dog*", "CA", "abcdefghijklmnop", "a*"};
            const int n = Pick(static_cast<int>(NamePool.size() + extra.size()));
            const std::string& s = n < static_cast<int>(NamePool.size()) ? NamePool[static_cast<std::size_t>(n)]
                                                                         : extra[static_cast<std::size_t>(n) - NamePool.size()];
            return "'" + s + "'";
        }
        case fNum: {
            // Values an integer column cannot hold exactly: two fractions, and 3000000000, which
            // is above the largest 32-bit signed value, 2147483647. An index search must not round
            // or wrap them to a number that some record does have.
            static const std::vector<std::string> extra = {"2.5", "-0", "3000000000", "-2.5"};
            if (Pick(5) == 0) return extra[static_cast<std::size_t>(Pick(static_cast<int>(extra.size())))];
            return std::to_string(Pick(16) - 4);
        }
        case fAmount: {
            // Includes 7 and 3, which are not in AmountPool and so fall between stored values, and
            // both spellings of zero.
            static const std::vector<std::string> values = {"-1.5", "0", "-0.0", "2.25", "10", "1000000", "7", "3"};
            return values[static_cast<std::size_t>(Pick(static_cast<int>(values.size())))];
        }
        case fDay: return "CAST('2024-03-" + std::string(Pick(11) < 9 ? "0" : "") + std::to_string(1 + Pick(11)) + "' AS DATE)";
        case fFlag: return Pick(2) ? "TRUE" : "FALSE";
        // ID has no case of its own and lands here too, so an ID list or BETWEEN is given a text
        // such as 'C3'. One constant in four ends in a star.
        default: return "'C" + std::to_string(Pick(5)) + (Pick(4) == 0 ? "*'" : "'");
        }
    }

    // Writes one condition on one column. Four of the ten picks, 0 to 3, fall to the default
    // branch and give a plain compare; the others each give a special form. Cases 7 and 8 need a
    // text column and use a simple equality on the other types.
    std::string Atom()
    {
        static const char* names[] = {"", "ID", "Name", "Num", "Amount", "Day", "Flag", "Code"};
        static const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
        const std::uint16_t column = static_cast<std::uint16_t>(1 + Pick(7));
        const std::string c = names[column];
        const bool text = column == fName || column == fCode;
        switch (Pick(10)) {
        case 4: return c + (Pick(2) ? " IS NULL" : " IS NOT NULL");
        case 5: {
            std::string list = Constant(column);
            // The list has one to three constants, and one list in six also gets a NULL, which
            // matters most under NOT IN.
            for (int i = Pick(3); i > 0; --i) list += ", " + Constant(column);
            if (Pick(6) == 0) list += ", NULL";
            return c + (Pick(2) ? " IN (" : " NOT IN (") + list + ")";
        }
        case 6: return c + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + Constant(column) + " AND " + Constant(column);
        case 7:
            if (text) {
                static const char* patterns[] = {"'c%'", "'ca%'", "'%a'", "'a_%'", "'C%'", "'%'"};
                return c + (Pick(2) ? " LIKE " : " NOT LIKE ") + patterns[Pick(6)];
            }
            return c + " = " + Constant(column);
        case 8:
            if (text) return std::string(Pick(2) ? "UPPER(" : "LOWER(") + c + ") = UPPER(" + Constant(column) + ")";
            return c + " = NULL";
        // The column stands in its own list, so the list is not made of constants alone.
        // CostChoicesShowInTheRecordsRead expects such a condition to be answered by reading the
        // records.
        case 9: return c + " IN (" + Constant(column) + ", " + c + ")";
        default: {
            const std::string op = ops[Pick(6)];
            if (column == fID) return Pick(2) ? "ID " + op + " " + std::to_string(Pick(60)) : std::to_string(Pick(60)) + " " + op + " ID";
            // One compare in four has the constant on the left, so the operator has to be turned
            // round before an index search: 5 > Num asks for the keys below 5.
            return Pick(3) ? c + " " + op + " " + Constant(column) : Constant(column) + " " + op + " " + c;
        }
        }
    }

    // Nests conditions down to the given depth, which bounds the recursion: each level doubles the
    // conditions at most, so depth 3 gives no more than eight. One call in three stops early with
    // a single condition. Otherwise a quarter are NOT, a quarter OR and half AND. The brackets
    // keep the nesting whatever the precedence of the operators.
    std::string Filter(int depth)
    {
        if (depth == 0 || Pick(3) == 0) return Atom();
        switch (Pick(4)) {
        case 0: return "NOT (" + Filter(depth - 1) + ")";
        case 1: return "(" + Filter(depth - 1) + ") OR (" + Filter(depth - 1) + ")";
        default: return "(" + Filter(depth - 1) + ") AND (" + Filter(depth - 1) + ")";
        }
    }

private:
    TCursorEnv& env_;
    std::string name_;
    std::vector<TFieldDescriptor> fields_;
    std::mt19937 rng_;
    // Declared last, so the cursor is destroyed before the other members.
    std::unique_ptr<TDataCursor> cursor_;
};

// The switches of AddFilter that the tests vary. The defaults let a trailing star match a prefix,
// respect case and allow indexes, the same settings as FilterIndexCases::Run passes by hand.
struct TOptions {
    bool noPartialCompare = false;
    bool caseInsensitive = false;
    bool useIndexes = true;
    bool estimate = true;
};

// The identifiers a cursor shows, forward; backward must give the same in reverse.
std::vector<int> Shown(TDataCursor& cursor)
{
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    std::vector<int> forward;
    // The walk starts ahead of the first record, so the first GetNextRecord gives that record. Any
    // code other than VELLUM_NONE ends the loop, so an error shows up as a list that is too short.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == VELLUM_NONE) forward.push_back(RecordId(buffer.data()));
    std::vector<int> backward;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(buffer.data()) == VELLUM_NONE) backward.push_back(RecordId(buffer.data()));
    std::reverse(backward.begin(), backward.end());
    // Compared before the sort below, while both lists are still in the cursor's order; after
    // sorting, a wrong order would no longer be seen.
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(static_cast<std::int32_t>(forward.size()), cursor.GetRecordCount());
    // Sorted by identifier so that answers can be compared between cursors that stand in different
    // index orders, and with the model's lists.
    std::sort(forward.begin(), forward.end());
    return forward;
}

// Adds the filter without activating it, so that the callers can count the records read by the
// activation alone. The callers get a raw pointer and give the filter back with DropFilter on the
// same cursor.
TFilter* Add(TDataCursor& cursor, const std::string& text, const TOptions& o, bool cumulative = false)
{
    return cursor.AddFilter(nullptr, text.c_str(), o.noPartialCompare, o.caseInsensitive, o.useIndexes, o.estimate,
                            cumulative, nullptr, true, nullptr);
}

// These two add up what BothAnswers reads over many filters. RunDifferential sets them to zero at
// its start and compares the totals at its end, because a single filter may rightly need a full
// scan.
std::int64_t IndexedReads = 0;
std::int64_t ScannedReads = 0;

// The records the cursor shows under the filter, answered as the optimiser chooses, and the
// records a record-by-record evaluation accepts (the same condition inside IF, which no index
// answers). False when the text is not a valid filter (both forms then refuse it).
bool BothAnswers(TDataCursor& cursor, const std::string& text, const TOptions& o, std::vector<int>& indexed,
                 std::vector<int>& scanned)
{
    // Both stay null when AddFilter fails inside CodeOf, and the null is what marks the text as
    // refused.
    TFilter* plain = nullptr;
    TFilter* wrapped = nullptr;
    const EngineCode code = CodeOf([&] { plain = Add(cursor, text, o); });
    const EngineCode scanCode = CodeOf([&] { wrapped = Add(cursor, "IF(" + text + ", TRUE, FALSE)", o); });
    // A text that one form accepts and the other refuses is a failure too, as is one refused with
    // two different codes. Only a refusal by both with the same code passes quietly.
    EXPECT_EQ(code, scanCode) << text;
    if (plain == nullptr || wrapped == nullptr) return false;
    // The count is taken just around ActivateFilter, so the records that Shown walks through are
    // not in it. It is read afresh before the second activation for the same reason.
    std::int64_t read = cursor.FilterRecordsRead();
    cursor.ActivateFilter(plain);
    IndexedReads += cursor.FilterRecordsRead() - read;
    indexed = Shown(cursor);
    // The plain filter must be off before the wrapped one goes on. With both active, the second
    // answer would be the overlap of the two, and a record wrongly missing from the first would be
    // hidden.
    cursor.DeactivateFilter(plain);
    read = cursor.FilterRecordsRead();
    cursor.ActivateFilter(wrapped);
    ScannedReads += cursor.FilterRecordsRead() - read;
    scanned = Shown(cursor);
    cursor.DropFilter(plain);
    cursor.DropFilter(wrapped);
    return true;
}

// Partial compare is off in one case of four, case is ignored in one of three, and indexes are
// barred in one of four. With indexes barred the plain filter is scanned as well, so the two
// answers must still agree.
TOptions RandomOptions(TSampleTable& table)
{
    TOptions o;
    o.noPartialCompare = table.Pick(4) == 0;
    o.caseInsensitive = table.Pick(3) == 0;
    o.useIndexes = table.Pick(4) != 0;
    o.estimate = table.Pick(2) == 0;
    return o;
}

// Draws a filter, options and a cursor state each round, and compares the plain answer with the
// wrapped one. Rounds whose text is refused are skipped and not counted as valid.
void RunDifferential(std::uint16_t localeId, std::uint32_t seed, int records, int filters)
{
    TCursorEnv env;
    TSampleTable table(env, "SAMPLE", localeId, seed);
    table.Fill(records);
    TDataCursor& cursor = table.Cursor();
    // These must be the names of the seven secondary indexes made by TSampleTable, and their
    // number must match the Pick(7) below.
    static const char* orders[] = {"ByNumId", "ByName", "ByNameCI", "ByAmountDesc", "ByDayDesc", "ByFlag",
                                   "ByCodeDescNum"};
    int valid = 0;
    IndexedReads = ScannedReads = 0;
    for (int i = 0; i < filters; ++i) {
        const std::string text = table.Filter(3);
        const TOptions o = RandomOptions(table);
        // Clean-up stands at the start of the round because a round can be left by continue, and
        // because the extra filter added further down is not dropped at the end. The old range
        // goes before the index is changed, since its bounds were keys of ByNumId.
        cursor.DropFilter(nullptr);
        cursor.ResetRange();
        // Now and then in another index order, under a range, or beside a cumulative filter.
        if (table.Pick(3) == 0) {
            cursor.SetIndexName(ShortString(orders[table.Pick(7)]));
        } else {
            cursor.SelectIndex(PrimaryIndexSlot);
        }
        const bool ranged = table.Pick(4) == 0;
        if (ranged) {
            // Replaces the order chosen above, because the bounds below are values of Num, the
            // first field of this index.
            cursor.SetIndexName(ShortString("ByNumId"));
            std::vector<std::uint8_t> low(cursor.GetRecordBufferSize(), 0), high(cursor.GetRecordBufferSize(), 0);
            const TFieldDescriptor& num = table.Fields()[fNum - 1];
            // Marks both bounds as values and not NULL. Low runs from -2 to 3 and high from 2 to
            // 9, so the bounds can cross: with 3 and 2 no record lies in the range, and both
            // answers must then be empty.
            low[num.Offset] = high[num.Offset] = 1;
            PutI32(&low[num.Offset + 1u], table.Pick(6) - 2);
            PutI32(&high[num.Offset + 1u], 2 + table.Pick(8));
            cursor.SetRange(false, low.data(), 1, high.data(), 1);
        }
        std::vector<int> indexed, scanned;
        if (table.Pick(5) == 0) {
            const std::string other = table.Filter(1);
            TFilter* first = nullptr;
            if (CodeOf([&] { first = Add(cursor, other, o); }) != VELLUM_NONE) continue;
            // Activated ahead of the pair that BothAnswers compares and not taken off between
            // them, so it bears on both answers alike.
            cursor.ActivateFilter(first);
            if (!BothAnswers(cursor, text, o, indexed, scanned)) continue;
        } else if (!BothAnswers(cursor, text, o, indexed, scanned)) {
            continue;
        }
        ++valid;
        EXPECT_EQ(scanned, indexed) << "seed " << seed << " filter " << text << " ci " << o.caseInsensitive
                                    << " npc " << o.noPartialCompare << " order " << int(cursor.GetCurrentIndex())
                                    << (ranged ? " ranged" : "");
        // Stops at the first failure, including one raised inside Shown or BothAnswers, so that
        // one fault does not repeat over all the remaining filters.
        if (::testing::Test::HasFailure()) return;
    }
    // Guards against a run that passes because nearly everything was refused: with 160 filters at
    // least 81 must have been compared.
    EXPECT_GT(valid, filters / 2);
    // The indexes did answer: the plain filters read far fewer records.
    EXPECT_LT(IndexedReads * 2, ScannedReads) << IndexedReads << " / " << ScannedReads;
}

TEST(FilterIndexAnswers, IndexAnswersEqualRecordAnswersOverRandomFilters)
{
    RunDifferential(0, 20261216, 160, 160);
}

TEST(FilterIndexAnswers, IndexAnswersEqualRecordAnswersUnderALanguage)
{
    // Same rounds on a table created with a non-zero locale, where the order of accented and
    // mixed-case names can differ from their byte order.
    RunDifferential(0x0409, 7, 120, 80);
}

// The filtered cursor keeps its bitmaps record by record through its own inserts, modifies
// and deletes, and rebuilds them after another user's; a new cursor's answer is the truth.
TEST(FilterIndexAnswers, OwnAndOtherUsersChangesKeepTheIndexAnswerRight)
{
    TCursorEnv env;
    TSampleTable table(env, "SAMPLE", 0, 99);
    table.Fill(80);
    TDataCursor& cursor = table.Cursor();
    // This cursor is only ever given the IF form, so its answer does not depend on the indexes or
    // on what the tested cursor has kept.
    std::unique_ptr<TDataCursor> truth = env.OpenCursor("SAMPLE");
    for (int round = 0; round < 12; ++round) {
        const std::string text = table.Filter(2);
        const TOptions o = RandomOptions(table);
        TFilter* filter = nullptr;
        if (CodeOf([&] { filter = Add(cursor, text, o); }) != VELLUM_NONE) continue;
        cursor.ActivateFilter(filter);
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        for (int change = 0; change < 6; ++change) {
            switch (table.Pick(4)) {
            case 0: {
                std::vector<std::uint8_t> record = table.RandomRecord();
                cursor.AppendRecord(record.data(), table.Pick(2) == 0);
                break;
            }
            case 1:
                cursor.SetToBegin();
                if (cursor.GetNextRecord(buffer.data()) == VELLUM_NONE) {
                    std::vector<std::uint8_t> record = table.RandomRecord();
                    // The identifier is taken over from the record that was read, so the row keeps
                    // its number, by which Shown compares. The bytes ahead of FirstFieldOffset are
                    // also left as read; all that follows is replaced by the random record.
                    std::memcpy(record.data() + AutoIncFieldOffset, buffer.data() + AutoIncFieldOffset, 4);
                    std::memcpy(buffer.data() + FirstFieldOffset, record.data() + FirstFieldOffset,
                                cursor.GetTable()->GetRecordSize() - FirstFieldOffset);
                    cursor.ModifyRecord(buffer.data(), true, true);
                }
                break;
            case 2:
                cursor.SetToEnd();
                // Takes the last record the filter lets through; when the filter shows none, this
                // change does nothing.
                if (cursor.GetPriorRecord(buffer.data()) == VELLUM_NONE) cursor.DeleteRecord(nullptr, true);
                break;
            default: {
                // Another user.
                std::unique_ptr<TDataCursor> writer = WriterCursor(cursor);
                std::vector<std::uint8_t> record = table.RandomRecord();
                writer->AppendRecord(record.data(), false);
                if (table.Pick(2) == 0) {
                    writer->SetToBegin();
                    if (writer->GetNextRecord(buffer.data()) == VELLUM_NONE) writer->DeleteRecord(nullptr, false);
                }
                // The writer's changes did not go through this cursor, so it is refreshed before
                // its answer is compared.
                cursor.Refresh();
                break;
            }
            }
            // Added anew after each change, so that its answer is worked out from the table as it
            // is now and not from the state of the round's start.
            TFilter* check = Add(*truth, "IF(" + text + ", TRUE, FALSE)", o);
            truth->ActivateFilter(check);
            EXPECT_EQ(Shown(*truth), Shown(cursor)) << text << " after change " << change;
            truth->DropFilter(check);
            if (::testing::Test::HasFailure()) return;
        }
        cursor.DropFilter(filter);
    }
}

// ---- named cases --------------------------------------------------------------------------

class FilterIndexCases : public ::testing::Test {
protected:
    void SetUp() override
    {
        fields_ = SampleFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{fID}}, true);
        // Num and Name have an index but Code has none. The named cases use this to tell an answer
        // from an index, which reads no record, from one that needs a scan.
        env_.CreateTable("CASES", fields_, &primary,
                         {MakeIndex(fields_, "ByNumId", {{fNum}, {fID}}, true),
                          MakeIndex(fields_, "ByName", {{fName}}, false)});
        cursor_ = env_.OpenCursor("CASES");
    }

    // A null name or an empty num leaves the field unset, which the tests then look for as NULL.
    // Returns the new record's identifier, to be compared with what Run shows.
    std::int32_t Append(const char* name, std::optional<int> num, const char* code = "C1")
    {
        TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
        if (name != nullptr) image.SetString(fName, name);
        if (num) image.SetInteger(fNum, *num);
        image.SetString(fCode, code);
        return AppendRecord(*cursor_, image);
    }

    // Records shown and records the filter's scans read.
    std::pair<std::vector<int>, std::int64_t> Run(TDataCursor& cursor, const char* text)
    {
        // The fixture's appends are another user's changes: seen before counting.
        cursor.CheckForChanges();
        TFilter* filter = cursor.AddFilter(nullptr, text, false, false, true, true, false, nullptr, true, nullptr);
        const std::int64_t before = cursor.FilterRecordsRead();
        cursor.ActivateFilter(filter);
        // Taken before Shown walks the records, so it holds only what the activation read. Zero
        // means the indexes gave the whole answer.
        const std::int64_t read = cursor.FilterRecordsRead() - before;
        std::vector<int> shown = Shown(cursor);
        cursor.DropFilter(filter);
        return {shown, read};
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(FilterIndexCases, ANullInAUniqueIndexIsFoundByIsNull)
{
    const int id = Append("x", std::nullopt);
    // In these filters NULL acts as a value of its own: Num = NULL finds the record, and Num <> 1
    // holds for it, where standard SQL would call both unknown. All four forms must come from the
    // unique index without reading a record.
    for (const char* text : {"Num IS NULL", "Num = NULL", "NOT (Num IS NOT NULL)", "Num <> 1"}) {
        auto [shown, read] = Run(*cursor_, text);
        EXPECT_EQ(std::vector<int>{id}, shown) << text;
        EXPECT_EQ(0, read) << text;
    }
    auto [shown, read] = Run(*cursor_, "Num IS NOT NULL");
    EXPECT_TRUE(shown.empty());
}

TEST_F(FilterIndexCases, APartialCompareMatchesOnlyItsPrefix)
{
    // With only "dog" stored, a search for the prefix "ca" stops at the next key, "dog"; it must
    // be checked against the prefix and not be taken as a match.
    Append("dog", 1);
    EXPECT_TRUE(Run(*cursor_, "Name = 'ca*'").first.empty());
    const int cat = Append("cat", 2);
    // "c" sorts just before the prefix and "dog" after it, so the match now has a wrong neighbour
    // on either side.
    Append("c", 3);
    auto [shown, read] = Run(*cursor_, "Name = 'ca*'");
    EXPECT_EQ(std::vector<int>{cat}, shown);
    EXPECT_EQ(0, read);
    EXPECT_EQ(std::vector<int>{cat}, Run(*cursor_, "Name LIKE 'ca%'").first);
}

TEST_F(FilterIndexCases, AConstantFilterReadsNoRecord)
{
    for (int n = 0; n < 10; ++n) Append("n", n);
    EXPECT_EQ(10u, Run(*cursor_, "1 = 1").first.size());
    EXPECT_TRUE(Run(*cursor_, "1 = 0").first.empty());
    EXPECT_EQ(0, Run(*cursor_, "1 = 1").second);
}

TEST_F(FilterIndexCases, CostChoicesShowInTheRecordsRead)
{
    // Each Num from 0 to 19 occurs five times. Num = 3 comes from n = 3, 23, 43, 63 and 83, all
    // odd and so all C1: five records are shown, and five are read to test Code. Had Code been
    // tested first, all 100 would have been read.
    for (int n = 0; n < 100; ++n) Append("n", n % 20, n % 2 ? "C1" : "C2");
    // The indexed condition runs first wherever it stands; the other reads only its records.
    for (const char* text : {"Code = 'C1' AND Num = 3", "Num = 3 AND Code = 'C1'"}) {
        auto [shown, read] = Run(*cursor_, text);
        EXPECT_EQ(5u, shown.size()) << text;
        EXPECT_EQ(5, read) << text;
    }
    // A list with a column is not answered from an index.
    EXPECT_EQ(100, Run(*cursor_, "Num IN (1, 2, Num)").second);

    // A query source refuses an unselective index: scanned alone, answered beside an indexed one.
    std::unique_ptr<TDataCursor> source = std::make_unique<TDataCursor>(env_.Directory);
    // Name and query-source mark are both set before Open.
    source->SetTableName("CASES");
    source->SetQuerySource(true);
    source->Open();
    // Only the five records with Num 0 fall outside, so 95 of 100 match and the index would save
    // little; the source reads all 100 instead.
    auto [all, allRead] = Run(*source, "Num >= 1");
    EXPECT_EQ(95u, all.size());
    EXPECT_EQ(100, allRead);
    // Num 1 to 14 with five records each gives 70. The same Num >= 1 is now answered without
    // reading a record, since it stands beside another condition on the index.
    auto [both, bothRead] = Run(*source, "Num >= 1 AND Num < 15");
    EXPECT_EQ(70u, both.size());
    EXPECT_EQ(0, bothRead);
    // Without refusal the same condition comes from the index.
    EXPECT_EQ(0, Run(*cursor_, "Num >= 1").second);
}

// ---- the full-text index and memos ------------------------------------------------------

enum : std::uint16_t { tID = 1, tName, tTitle, tNotes };

// ID, Name (primary), Title (string 40) and Notes (memo), both in the text index.
maintenancetest::TDefinition TextTableDefinition()
{
    maintenancetest::TDefinition d;
    d.Fields = {
        MakeField(tID, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(tName, "Name", fldString, 12),
        MakeField(tTitle, "Title", fldString, 40),
        MakeField(tNotes, "Notes", fldBlob, 0, fldstMemo),
    };
    // Name is the primary key, so the identifier does not set the order: as texts, N10 comes
    // before N2.
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = tName;
    // Two fields share the one text index, so a word found in Title must not count for a search in
    // Notes. The model tests each field by itself and would show such a mix-up.
    d.Indexes[SysTextSlot].FieldNumbers[0] = tTitle;
    d.Indexes[SysTextSlot].FieldNumbers[1] = tNotes;
    return d;
}

// "cat", "cats" and "category" tell a whole-word search from a prefix search, and the mixed case
// and the repeated "the" try the word rules. The empty text stands for a field with no words.
const std::vector<std::string> TextPool = {"",        "cat",        "Cat dog", "dog",       "the cat",
                                           "category", "hat red cat", "the",     "cats DOG", "red"};

class FilterTextSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        maintenancetest::TDefinition d = TextTableDefinition();
        auto creator = maintenancetest::MaintenanceCursor(env_, "TEXTS");
        maintenancetest::CreateWith(*creator, d);
        // Copied only after the table is created: TextTableDefinition does not lay the fields out
        // itself, and SetText depends on their offsets.
        fields_ = d.Fields;
        cursor_ = env_.OpenCursor("TEXTS");
    }

    struct TRow {
        std::string Title;
        std::optional<std::string> Notes;  // none: never written
    };

    static void SetText(const TFieldDescriptor& d, std::vector<std::uint8_t>& buffer, const std::string& text)
    {
        // Clears the indicator and the whole value first. Without this, writing "red" over "hat
        // red cat" would leave "red red cat". An empty text ends here and so is stored as NULL,
        // unlike in RandomRecord. The text must fit the field, as its length is not checked.
        std::memset(buffer.data() + d.Offset, 0, d.PhysicalSize + 1u);
        if (text.empty()) return;
        buffer[d.Offset] = 1;
        std::memcpy(buffer.data() + d.Offset + 1, text.data(), text.size());
    }

    // Puts the text into the memo that belongs to this record buffer, so the same buffer must then
    // go to AppendRecord or ModifyRecord. A failed assertion leaves only this function, and the
    // caller goes on.
    static void WriteMemo(TDataCursor& cursor, std::vector<std::uint8_t>& buffer, const std::string& text)
    {
        std::uint32_t size = 0;
        ASSERT_EQ(0, cursor.OpenBlob(tNotes, buffer.data(), false, false, size, true, 2));
        // Cut to nothing before writing, or a shorter text would keep the tail of the longer one
        // it replaces.
        ASSERT_EQ(0, cursor.TruncateBlob(tNotes, buffer.data(), false, 0));
        ASSERT_EQ(0, cursor.WriteBlob(tNotes, buffer.data(), false, static_cast<std::uint32_t>(text.size()),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), 0));
    }

    const TFieldDescriptor& Field(std::uint16_t n) const { return fields_[n - 1u]; }

    // Appends through the cursor (another one's when writer is set).
    void Append(TDataCursor& cursor, const std::string& title, const std::optional<std::string>& notes)
    {
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        cursor.InitRecordBuffer(buffer.data());
        SetText(Field(tName), buffer, "N" + std::to_string(next_++));
        SetText(Field(tTitle), buffer, title);
        if (notes) WriteMemo(cursor, buffer, *notes);
        cursor.AppendRecord(buffer.data(), false);
        // The identifier is read straight after the append, while the cursor still stands on the
        // new record; moving the cursor first would file the row under another number.
        model_[RecordId(cursor.CurrentRecord()->GetBuffer())] = {title, notes};
    }

    // Modifies or deletes the first record in index order.
    void ChangeFirst(TDataCursor& cursor, bool remove, const std::string& title, const std::string& notes)
    {
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        // Under an active filter this is the first record the filter accepts, not the first of the
        // table.
        cursor.SetToBegin();
        ASSERT_EQ(VELLUM_NONE, cursor.GetNextRecord(buffer.data()));
        const int id = RecordId(buffer.data());
        if (remove) {
            cursor.DeleteRecord(nullptr, false);
            model_.erase(id);
            return;
        }
        ASSERT_EQ(0, cursor.GetCurrentRecord(buffer.data(), true));
        SetText(Field(tTitle), buffer, title);
        WriteMemo(cursor, buffer, notes);
        cursor.ModifyRecord(buffer.data(), true, false);
        // Only Title and Notes are replaced; the key Name stays, so the record keeps its place in
        // the order.
        model_[id] = {title, notes};
    }

    // The records whose field the model says satisfies the test.
    template <typename TTest>
    std::vector<int> Expected(TTest test) const
    {
        // The map runs through its keys in rising order, so the list is already sorted as Shown
        // returns it.
        std::vector<int> ids;
        for (const auto& [id, row] : model_)
            if (test(row)) ids.push_back(id);
        return ids;
    }

    bool HasWords(const std::string& search, const std::string& text)
    {
        // Uses the engine's own word matcher on the plain text. The model thus checks what the
        // index and the memo reading add, but not the matching rules themselves; NamedCases pins
        // some of those with fixed answers.
        return cursor_->TextSearch(search.data(), static_cast<std::int32_t>(search.size()), text.data(),
                                   static_cast<std::int32_t>(text.size()));
    }

    // Shown records and the records the filter's scans read, for a filter of this cursor.
    std::pair<std::vector<int>, std::int64_t> Run(TDataCursor& cursor, const std::string& text)
    {
        cursor.CheckForChanges();
        TFilter* filter = Add(cursor, text, TOptions{});
        const std::int64_t before = cursor.FilterRecordsRead();
        cursor.ActivateFilter(filter);
        const std::int64_t read = cursor.FilterRecordsRead() - before;
        std::vector<int> shown = Shown(cursor);
        cursor.DropFilter(filter);
        return {shown, read};
    }

    // Every form against the model, and the indexed answer against the scanned one.
    void ExpectAnswersMatchModel(const std::string& when)
    {
        SCOPED_TRACE(when);
        static const std::vector<std::string> searches = {"cat",   "ca*", "dog",     "cat dog", "CAT d*", "the cat",
                                                          "*",     "zzz", "categ*",  "the",     "red hat"};
        for (const std::uint16_t field : {tTitle, tNotes}) {
            const std::string name = field == tTitle ? "Title" : "Notes";
            for (const std::string& search : searches) {
                const std::string call = "TEXTSEARCH('" + search + "' IN " + name + ")";
                auto holds = [&](const TRow& row) {
                    return HasWords(search, field == tTitle ? row.Title : row.Notes.value_or(""));
                };
                const std::vector<int> with = Expected(holds);
                // A record without a memo holds no word, so it belongs here and must appear when
                // the search is compared with FALSE.
                const std::vector<int> without = Expected([&](const TRow& row) { return !holds(row); });
                // "the" alone looks nothing up: scanned, and true for every record.
                const bool indexed = search != "the";
                // Records refers to the lists above without copying them, so each entry needs a
                // list that lives as long as the array; a temporary would not do.
                const struct {
                    std::string Text;
                    const std::vector<int>& Records;
                    bool Indexed;
                } cases[] = {
                    {call, with, indexed},
                    {call + " = TRUE", with, indexed},
                    {call + " <> FALSE", with, indexed},
                    {call + " = FALSE", without, indexed},
                    {call + " <> TRUE", without, indexed},
                    {"FALSE = " + call, without, indexed},
                    {"NOT " + call, without, indexed},
                    {call + " = (Name IS NOT NULL)", with, false},
                    {"IF(" + call + ", TRUE, FALSE)", with, false},
                };
                for (const auto& c : cases) {
                    auto [shown, read] = Run(*cursor_, c.Text);
                    EXPECT_EQ(c.Records, shown) << c.Text;
                    // An indexed form may read nothing, and a scanned one must read each record
                    // exactly once, so the model has to hold as many rows as the table.
                    const std::int64_t scanned = c.Indexed ? 0 : static_cast<std::int64_t>(model_.size());
                    EXPECT_EQ(scanned, read) << c.Text;
                    std::vector<int> viaIndex, viaScan;
                    // The added condition is true for every record, as the names are N0, N1 and so
                    // on. It puts the search inside an AND, where it has to be combined with a
                    // second answer.
                    if (BothAnswers(*cursor_, c.Text + " AND Name <> 'none'", TOptions{}, viaIndex, viaScan)) {
                        EXPECT_EQ(viaScan, viaIndex) << c.Text;
                    }
                }
            }
        }
        // The memo's text itself reaches the evaluation.
        const struct {
            // Here the lists are held by value, since Expected returns temporaries. A memo that
            // was written empty counts as NULL, the same as one never written.
            std::string Text;
            std::vector<int> Records;
        } values[] = {
            {"Notes = 'Cat dog'", Expected([](const TRow& r) { return r.Notes.value_or("") == "Cat dog"; })},
            {"Notes LIKE '%cat%'", Expected([](const TRow& r) { return r.Notes.value_or("").find("cat") != std::string::npos; })},
            {"Notes IS NULL", Expected([](const TRow& r) { return r.Notes.value_or("").empty(); })},
            {"TEXTOCCURS('cat*' IN Notes) >= 1",
             Expected([&](const TRow& r) { return HasWords("cat*", r.Notes.value_or("")); })},
            {"TEXTSEARCH('dog' IN Notes) AND Title = 'cat'",
             Expected([&](const TRow& r) { return HasWords("dog", r.Notes.value_or("")) && r.Title == "cat"; })},
        };
        for (const auto& v : values) EXPECT_EQ(v.Records, Run(*cursor_, v.Text).first) << v.Text;
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
    // Rows by identifier, kept in step by Append and ChangeFirst. A change made to the table in
    // any other way would make all the expected lists wrong.
    std::map<int, TRow> model_;
    int next_ = 0;
};

TEST_F(FilterTextSearch, IndexAnswersMatchTheTextsThroughOwnAndOtherUsersChanges)
{
    std::mt19937 rng(1216);
    auto pick = [&] { return TextPool[rng() % TextPool.size()]; };
    for (int i = 0; i < 24; ++i) {
        std::optional<std::string> notes;
        // Every fifth row, 0, 5, 10, 15 and 20, gets no memo at all, so 5 of the 24 rows have
        // none.
        if (i % 5 != 0) notes = pick();
        Append(*cursor_, pick(), notes);
    }
    ExpectAnswersMatchModel("appended");
    if (HasFailure()) return;

    // The cursor's own changes under an active TEXTSEARCH filter.
    TFilter* filter = Add(*cursor_, "TEXTSEARCH('cat' IN Notes) = FALSE", TOptions{});
    cursor_->ActivateFilter(filter);
    // The filter hides this record and shows the next one, since "dogs" is not "cat"; the kept
    // answer has to take in both kinds.
    Append(*cursor_, "dog", std::string("a cat here"));
    Append(*cursor_, "cat", std::string("only dogs"));
    ChangeFirst(*cursor_, false, "red", "the cat sat");
    // Not the record changed just before: that one now holds "cat", so the filter hides it and the
    // delete takes the next record shown.
    ChangeFirst(*cursor_, true, "", "");
    EXPECT_EQ(Expected([&](const TRow& r) { return !HasWords("cat", r.Notes.value_or("")); }), Shown(*cursor_));
    cursor_->DropFilter(filter);
    ExpectAnswersMatchModel("own changes");
    if (HasFailure()) return;

    // Another user's.
    {
        std::unique_ptr<TDataCursor> other = env_.OpenCursor("TEXTS");
        Append(*other, "hat", std::string("Category cat"));
        ChangeFirst(*other, false, "dog cat", "dog");
        // This cursor has no filter and the key did not change, so the delete takes the very
        // record just modified. Its words from before and after the change must both be gone from
        // the index's answers.
        ChangeFirst(*other, true, "", "");
    }
    // Brings in the other cursor's changes before the answers are compared with the model, which
    // already has them.
    cursor_->Refresh();
    ExpectAnswersMatchModel("another user's changes");
}

TEST_F(FilterTextSearch, NamedCases)
{
    Append(*cursor_, "", std::string("dog"));
    // 'ca*' never matches "dog", from the index or from the memo.
    for (const char* text : {"TEXTSEARCH('ca*' IN Notes)", "IF(TEXTSEARCH('ca*' IN Notes), TRUE, FALSE)"})
        EXPECT_TRUE(Run(*cursor_, text).first.empty()) << text;
    // Read while the model has a single row.
    const int dog = model_.begin()->first;
    Append(*cursor_, "", std::string("x marks it"));
    Append(*cursor_, "", std::nullopt);
    // Identifiers rise with each append, so the last key in the map is the record just added.
    const int none = model_.rbegin()->first;
    // The record without a memo holds no word either.
    auto [shown, read] = Run(*cursor_, "TEXTSEARCH('x' IN Notes) = FALSE");
    // Only the record with the word "x" is left out. The one with another text and the one with no
    // memo both remain, and the index must know of the latter although it has no word in it.
    EXPECT_EQ((std::vector<int>{dog, none}), shown);
    EXPECT_EQ(0, read);
}

}  // namespace
