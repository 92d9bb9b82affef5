// Keys, ranges, filters and searches of the dataset over a real table: key buffers and their
// messages, a range applied twice, the key state's Cancel, Filter and OnFilterRecord,
// FindFirst/FindNext/FindPrior through a 10-row link, and Locate through the dataset's own
// index and through a temporary filter against a scan of a model.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/db/base/ErrorDisplay.h"
#include "platform/win/Exceptions.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"

namespace datasettest {
namespace {

using platform::db::TLocateOptions;
using platform::db::Variant;

// Runs key, range, filter and search calls on a dataset over 30 known rows and compares the
// results with fixed numbers or with a scan of the same rows in memory. TSearchDataSet makes the
// key and range calls of its base class public so that tests can call them directly. The
// DataSetSearch constructor writes each row to the table and to rows_, and Open gives a new
// dataset in the index slot a test asks for. For Locate, ModelLocate finds the expected row with
// Matches, and Matches is used again to judge the row the dataset stopped on.
class TSearchDataSet : public TTestDataSet {
public:
    explicit TSearchDataSet(TComponent* owner) : TTestDataSet(owner) {}
    ~TSearchDataSet() override { platform::db::GuardedCall([this] { Close(); }); }
    using TVellumDataSet::ApplyCursorRange;
    using TVellumDataSet::ResetCursorRange;
    using TVellumDataSet::SetKeyBuffer;
    using TVellumDataSet::SetKeyFields;
};

// The fixture stores these in Number order without gaps, so the row with Number n is rows_[n - 1].
struct TRow {
    int Number;
    std::string Name;
    std::string Code;  // "" is NULL
};

// Number (primary), Name (ByName, case-sensitive), Code; 30 rows.
class DataSetSearch : public DataSetTest {
protected:
    DataSetSearch()
    {
        fields_ = cursortest::PolicyFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
        const TIndexDescriptor byName = MakeIndex(fields_, "ByName", {{2}}, false);
        const TIndexDescriptor byCodeName = MakeIndex(fields_, "ByCodeName", {{4}, {2}}, false);
        // CreateTable puts these two secondary indexes in slots 1 and 2, in this order; the tests
        // refer to them by those numbers.
        CreateTable("POLICY", fields_, &primary, {byName, byCodeName});
        std::unique_ptr<TDataCursor> writer = OpenReader("POLICY");
        std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
        for (int n = 1; n <= 30; ++n) {
            char name[16];
            // Multiples of 3 get a lower-case name, so searches with and without regard to case
            // can give different answers: 9 is smith09, 10 is Smith10.
            std::snprintf(name, sizeof name, n % 3 == 0 ? "smith%02d" : "Smith%02d", n);
            // Row 30 has no name. Code is empty for multiples of 5, otherwise B for even and A for
            // odd numbers. That makes 12 rows with A and 12 with B, the last B being row 28.
            TRow row{n, n == 30 ? "" : name, n % 5 == 0 ? "" : (n % 2 == 0 ? "B" : "A")};
            rows_.push_back(row);
            TRecordImage image(fields_, writer->GetRecordBufferSize());
            image.SetInteger(3, row.Number).SetString(2, row.Name).SetString(4, row.Code);
            std::memcpy(buffer.data(), image.Data(), buffer.size());
            writer->AppendRecord(buffer.data(), false);
        }
        writer->Close(false);
        previous_ = platform::db::SetExceptionHandler([this](const std::exception& e) { shown_.push_back(e.what()); });
    }
    // The installed handler writes to shown_ through this, so the earlier handler is put back
    // before the members and the base class are destroyed.
    ~DataSetSearch() override { platform::db::SetExceptionHandler(previous_); }

    TSearchDataSet* Open(std::uint8_t slot = PrimaryIndexSlot)
    {
        auto* dataSet = CreateComponent<TSearchDataSet>(root.get());
        dataSet->SetDatabaseName("Agency");
        dataSet->TableName = "POLICY";
        dataSet->IndexSlot = slot;
        dataSet->Open();
        return dataSet;
    }
    static int Number(platform::db::TDataSet& d) { return d.FieldByName("Number").AsInteger(); }

    static std::string Lower(std::string s)
    {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // The first row in primary order that matches, by a scan of the model.
    std::optional<int> ModelLocate(const std::vector<std::pair<std::string, std::string>>& terms, bool nullName,
                                   bool caseInsensitive, bool partial) const
    {
        for (const TRow& row : rows_)
            if (Matches(row, terms, nullName, caseInsensitive, partial)) return row.Number;
        return std::nullopt;
    }
    static bool Matches(const TRow& row, const std::vector<std::pair<std::string, std::string>>& terms, bool nullName,
                        bool caseInsensitive, bool partial)
    {
        {
            bool match = true;
            for (const auto& [field, value] : terms) {
                std::string have = field == "Name" ? row.Name : row.Code;
                std::string want = value;
                // Stars at the end are dropped for a partial search only: Smith2* becomes Smith2,
                // and * becomes empty. Without partial the star is an ordinary character, so
                // Smith* matches none of the rows.
                if (partial)
                    while (!want.empty() && want.back() == '*') want.pop_back();
                if (caseInsensitive) have = Lower(have), want = Lower(want);
                // The test is on the value as given, not on the stripped one. An empty value
                // matches rows whose field is empty, such as row 30 for Name, while * goes on to
                // the next branch and accepts any row.
                if (value.empty() || (nullName && field == "Name"))
                    match = match && have.empty();
                else if (partial && want.empty())
                    continue;
                else if (partial)
                    match = match && have.compare(0, want.size(), want) == 0 && !have.empty();
                else
                    match = match && have == want;
            }
            return match;
        }
    }

    std::vector<TFieldDescriptor> fields_;
    std::vector<TRow> rows_;
    std::vector<std::string> shown_;
    platform::db::TExceptionHandler previous_;
};

// An empty result means that nothing was raised, so a call that succeeds unexpectedly fails the
// comparison with its message.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST_F(DataSetSearch, KeyBuffersRaiseTheirMessagesAndTheKeyStateCancelRestoresTheSavedBuffer)
{
    TSearchDataSet* inRecordOrder = Open(RecordNumberOrder);
    EXPECT_EQ("No fields defined for the current index.",
              MessageOf([&] { inRecordOrder->SetKeyFields(kiLookup, {Variant(1)}); }));
    inRecordOrder->Close();

    TSearchDataSet* dataSet = Open(PrimaryIndexSlot);
    // The primary index has a single field, so 0 is the one valid position.
    EXPECT_EQ("Field index out of range.", MessageOf([&] { dataSet->GetIndexField(1); }));
    EXPECT_EQ("Field index out of range.", MessageOf([&] { dataSet->GetIndexField(-1); }));
    EXPECT_EQ("Number", dataSet->GetIndexField(0)->FieldName());
    EXPECT_TRUE(dataSet->FieldByName("Number").IsIndexField());
    EXPECT_FALSE(dataSet->FieldByName("Name").IsIndexField());

    dataSet->SetKeyFields(kiLookup, {Variant(7)});
    // The copy takes in the header as well as the record part, so the comparison after Cancel
    // covers both.
    std::vector<std::uint8_t> before(dataSet->GetKeyBuffer(kiLookup),
                                     dataSet->GetKeyBuffer(kiLookup) + KeyBufferHeaderSize + dataSet->RecordSize());
    dataSet->SetKeyBuffer(kiLookup, true);
    dataSet->FieldByName("Number").SetAsInteger(9);
    // In the key state the field gives the value in the key buffer, not that of the current row,
    // which is row 1 after Open.
    EXPECT_EQ(9, Number(*dataSet));
    dataSet->Cancel();
    EXPECT_EQ(platform::db::dsBrowse, dataSet->State());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), dataSet->GetKeyBuffer(kiLookup)));
    // A field outside the index cannot be written in the key state.
    dataSet->SetKeyBuffer(kiLookup, true);
    EXPECT_THROW(dataSet->FieldByName("Name").SetAsString("x"), platform::EDatabaseError);
    dataSet->Cancel();
}

TEST_F(DataSetSearch, TheSameRangeAppliedTwiceCallsTheEngineOnceAndResetCancelsIt)
{
    TSearchDataSet* dataSet = Open();
    dataSet->SetKeyFields(kiRangeStart, {Variant(5)});
    dataSet->SetKeyFields(kiRangeEnd, {Variant(9)});
    // Marked as entered, as a key edit that changed a field leaves them.
    dataSet->GetKeyBuffer(kiRangeStart)[0] = 1;
    dataSet->GetKeyBuffer(kiRangeEnd)[0] = 1;
    // The result tells whether the cursor's range changed: true for a new range, false when the
    // same two keys are applied again. ResetCursorRange answers in the same way.
    EXPECT_TRUE(dataSet->ApplyCursorRange());
    EXPECT_FALSE(dataSet->ApplyCursorRange());
    dataSet->First();
    // Both ends belong to the range, so the keys 5 and 9 give five rows.
    EXPECT_EQ(5, dataSet->RecordCount());
    EXPECT_EQ(5, Number(*dataSet));
    EXPECT_TRUE(dataSet->ResetCursorRange());
    EXPECT_FALSE(dataSet->ResetCursorRange());
    dataSet->First();
    EXPECT_EQ(30, dataSet->RecordCount());
}

TEST_F(DataSetSearch, FiltersThroughTheDataSet)
{
    TSearchDataSet* dataSet = Open();
    TGrid grid(root.get(), *dataSet, 10);
    dataSet->SetFilterText("Code = 'A'");
    dataSet->SetFiltered(true);
    // There are 15 odd numbers up to 30; 5, 15 and 25 have an empty Code, which leaves 12.
    EXPECT_EQ(12, dataSet->RecordCount());
    EXPECT_EQ(1, Number(*dataSet));

    // Filter "" while Filtered: exactly the records OnFilterRecord accepts.
    dataSet->SetOnFilterRecord([](platform::db::TDataSet& d, bool& accept) {
        accept = d.FieldByName("Number").AsInteger() > 25;
    });
    dataSet->SetFilterText("");
    std::vector<int> seen;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) seen.push_back(Number(*dataSet));
    EXPECT_EQ((std::vector<int>{26, 27, 28, 29, 30}), seen);

    // A callback that raises: the error display gets it, the record counts as accepted.
    dataSet->SetOnFilterRecord([](platform::db::TDataSet& d, bool& accept) {
        accept = false;
        if (d.FieldByName("Number").AsInteger() == 4) {
            // Set before the throw, so accept is already true when the exception leaves the
            // callback. The other rows are rejected, which leaves row 4 alone in the result.
            accept = true;
            throw platform::EDatabaseError("filter failed");
        }
    });
    EXPECT_EQ(1, dataSet->RecordCount());
    EXPECT_EQ(4, Number(*dataSet));
    EXPECT_FALSE(shown_.empty());
    // The exception must not leave the dataset in any state other than browse.
    EXPECT_EQ(platform::db::dsBrowse, dataSet->State());
    dataSet->SetFiltered(false);
    EXPECT_EQ(30, dataSet->RecordCount());
}

TEST_F(DataSetSearch, FindNextContinuesFromTheActiveRecordAndAMissKeepsTheRecordShown)
{
    TSearchDataSet* dataSet = Open();
    TGrid grid(root.get(), *dataSet, 10);
    dataSet->SetFilterText("Code = 'B'");
    // The Find calls use the filter text although Filtered is false, while MoveBy still steps over
    // unfiltered rows: from row 2, three steps lead to row 5, which has no Code.
    ASSERT_FALSE(dataSet->Filtered());
    EXPECT_TRUE(dataSet->FindFirst());
    EXPECT_EQ(2, Number(*dataSet));
    // The user moves on; FindNext continues after the record shown, not the buffered ones.
    dataSet->MoveBy(3);
    EXPECT_EQ(5, Number(*dataSet));
    EXPECT_TRUE(dataSet->FindNext());
    EXPECT_EQ(6, Number(*dataSet));
    EXPECT_TRUE(dataSet->FindPrior());
    EXPECT_EQ(4, Number(*dataSet));
    // The filter held for the search only.
    EXPECT_EQ(30, dataSet->RecordCount());
    EXPECT_TRUE(dataSet->FindLast());
    EXPECT_EQ(28, Number(*dataSet));
    EXPECT_FALSE(dataSet->FindNext());
    EXPECT_EQ(28, Number(*dataSet));
    // The failed search looked past row 28 to the end of the table. Reaching 29 shows that the
    // dataset still continues from the record it shows, not from where the search stopped.
    dataSet->Next();
    EXPECT_EQ(29, Number(*dataSet));
}

// One search, run in three index orders. Values holds one entry for each name in Fields, which is
// split at the semicolons.
struct TLocateCase {
    const char* Label;
    const char* Fields;
    std::vector<std::string> Values;  // "" stands for "", "<null>" for NULL
    bool CaseInsensitive;
    bool Partial;
};

TEST_F(DataSetSearch, LocateAnswersAlikeThroughTheIndexAndThroughTheFilter)
{
    // The expected rows come from the model, not from this list. For example, the partial smith1
    // gives row 12, because 10 and 11 begin with a capital, and SMITH2 without regard to case
    // gives row 20.
    const std::vector<TLocateCase> cases{
        {"exact", "Name", {"Smith07"}, false, false},
        {"exact miss on case", "Name", {"smith07"}, false, false},
        {"case-insensitive", "Name", {"SMITH09"}, true, false},
        {"partial", "Name", {"smith1"}, false, true},
        {"partial with *", "Name", {"Smith2*"}, false, true},
        {"partial case-insensitive", "Name", {"SMITH2"}, true, true},
        {"* alone", "Name", {"*"}, false, true},
        {"star without partial", "Name", {"Smith*"}, false, false},
        {"empty", "Name", {""}, false, false},
        {"null", "Name", {"<null>"}, false, false},
        {"two fields", "Code;Name", {"B", "Smith08"}, false, false},
        {"two fields partial", "Code;Name", {"A", "smith"}, false, true},
        {"two fields null code", "Code;Name", {"<null>", "Smith10"}, false, false},
    };
    for (const TLocateCase& c : cases) {
        SCOPED_TRACE(c.Label);
        std::vector<std::pair<std::string, std::string>> terms;
        std::vector<Variant> values;
        const auto names = platform::db::SplitFieldNames(c.Fields);
        bool nullName = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const bool isNull = c.Values[i] == "<null>";
            if (isNull && names[i] == "Name") nullName = true;
            // The model knows no NULL and uses an empty text for it, while the dataset receives a
            // real NULL. The cases empty and null therefore both expect row 30.
            terms.emplace_back(names[i], isNull ? "" : c.Values[i]);
            values.push_back(isNull ? Variant::Null() : Variant(c.Values[i]));
        }
        const std::optional<int> expected = ModelLocate(terms, nullName, c.CaseInsensitive, c.Partial);
        TLocateOptions options;
        if (c.CaseInsensitive) options.Include(platform::db::loCaseInsensitive);
        if (c.Partial) options.Include(platform::db::loPartialKey);
        const Variant key = values.size() == 1 ? values[0] : Variant(values);
        // Slot 1 fits Name (case-sensitive), slot 2 fits Code;Name; primary order searches by filter.
        for (std::uint8_t slot : {std::uint8_t{PrimaryIndexSlot}, std::uint8_t{1}, std::uint8_t{2}}) {
            SCOPED_TRACE(static_cast<int>(slot));
            TSearchDataSet* dataSet = Open(slot);
            dataSet->First();
            const bool found = dataSet->Locate(c.Fields, key, options);
            // Whether a match exists does not depend on the order, so this holds for all three
            // slots; which match comes first does depend on it.
            EXPECT_EQ(expected.has_value(), found);
            if (found && expected) {
                // Through an index the first match in index order; the model lists primary order.
                if (slot == PrimaryIndexSlot) {
                    EXPECT_EQ(*expected, Number(*dataSet));
                }
                // An index may reach a different match first, so any row that meets the terms is
                // accepted here. Its Number less 1 is its place in rows_.
                EXPECT_TRUE(Matches(rows_[static_cast<std::size_t>(Number(*dataSet) - 1)], terms, nullName,
                                    c.CaseInsensitive, c.Partial));
            }
            dataSet->Close();
        }
    }
}

TEST_F(DataSetSearch, LookupGivesOneOrSeveralFieldsAndNullWhenNothingMatches)
{
    TSearchDataSet* dataSet = Open(1);
    dataSet->First();
    dataSet->Next();
    // Remembered to show that the lookups leave the dataset on its row and that Next still moves
    // on from there.
    const int shown = Number(*dataSet);
    EXPECT_EQ(11, dataSet->Lookup("Name", Variant("Smith11"), "Number").AsInteger());
    // The dataset is in name order, so this lookup by Number has no help from the current index.
    // Several result fields come back as an array, in the order in which they were named.
    const Variant both = dataSet->Lookup("Number", Variant(14), "Name;Code");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ("Smith14", both.Items()[0].AsString());
    EXPECT_EQ("B", both.Items()[1].AsString());
    EXPECT_TRUE(dataSet->Lookup("Name", Variant("nobody"), "Number").IsNull());
    EXPECT_EQ(shown, Number(*dataSet));
    dataSet->Next();
    EXPECT_NE(shown, Number(*dataSet));
    EXPECT_EQ("Field 'Nope' not found", MessageOf([&] { dataSet->Locate("Nope", Variant(1), {}); }));
}

}  // namespace
}  // namespace datasettest
