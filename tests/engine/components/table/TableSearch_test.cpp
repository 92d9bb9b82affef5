// Searches of the table component over real tables: index selection by name and by fields,
// FindKey, ranges, master-detail between two tables, the lookup cursor, and Locate through the
// dataset's own index, the lookup cursor and the temporary filter against a scan of a model.

#include <cctype>
#include <optional>

#include "engine/components/session/EngineException.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/links/DataSource.h"
#include "platform/win/Exceptions.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"

namespace datasettest {
namespace {

using platform::db::TLocateOptions;
using platform::db::Variant;

// The using-declaration in the public part lets the tests call LookupCursor, so they can see
// whether a Locate went through that cursor. Behaviour is that of TVellumTable.
class TSearchTable : public TVellumTable {
public:
    explicit TSearchTable(TComponent* owner) : TVellumTable(owner) {}
    using TVellumTable::LookupCursor;
};

// Without a throw the answer is "", so comparing with an expected message also fails when the call
// unexpectedly succeeds.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// One record of the model that the real tables are checked against. Lists handed to
// ExpectLocateAlike must number their rows 1, 2, 3 and so on, since it finds a row at position
// Number - 1.
struct TRow {
    int Number;
    std::string Name;  // "" is NULL
    std::string Code;
};

// Fields holds names separated by ";", and Values needs one entry for each of them in the same
// order. A nullopt stands for NULL.
struct TLocateCase {
    const char* Label;
    const char* Fields;
    std::vector<std::optional<std::string>> Values;
    bool CaseInsensitive;
    bool Partial;
    // No index answers it: no condition left, or a partial value before the last field.
    bool NoIndex = false;
};

// POLICY: Number (primary), ByName, ByNameCi, ByCodeName; PLAIN: the same rows, primary only.
class TableSearch : public DataSetTest {
protected:
    TableSearch()
    {
        fields_ = cursortest::PolicyFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
        const TIndexDescriptor byName = MakeIndex(fields_, "ByName", {{2}}, false);
        const TIndexDescriptor byNameCi = MakeIndex(fields_, "ByNameCi", {{2}}, false, false, true);
        const TIndexDescriptor byCodeName = MakeIndex(fields_, "ByCodeName", {{4}, {2}}, false);
        CreateTable("POLICY", fields_, &primary, {byName, byNameCi, byCodeName});
        CreateTable("PLAIN", fields_, &primary);
        for (int n = 1; n <= 40; ++n) {
            char name[16];
            // Numbers divisible by 3 get a lower-case "jones", which separates case-sensitive from
            // case-insensitive searches. Number 2 gives Jones14, number 3 gives jones21, number 4
            // gives Jones28.
            std::snprintf(name, sizeof name, n % 3 == 0 ? "jones%02d" : "Jones%02d", (n * 7) % 40);
            // Numbers 11, 22 and 33 have a NULL name. Multiples of 4 get code C, other even
            // numbers B and odd ones A, which makes 10, 10 and 20 rows.
            rows_.push_back({n, n % 11 == 0 ? "" : name, n % 4 == 0 ? "C" : (n % 2 ? "A" : "B")});
        }
        for (const char* table : {"POLICY", "PLAIN"}) Fill(table, rows_);
    }

    // Appends the rows in list order. It relies on the table having the layout of fields_, because
    // the record image is built from those descriptors.
    void Fill(const std::string& table, const std::vector<TRow>& rows)
    {
        std::unique_ptr<TDataCursor> writer = OpenReader(table);
        std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
        for (const TRow& row : rows) {
            TRecordImage image(fields_, writer->GetRecordBufferSize());
            image.SetInteger(3, row.Number).SetString(2, row.Name).SetString(4, row.Code);
            std::memcpy(buffer.data(), image.Data(), buffer.size());
            writer->AppendRecord(buffer.data(), false);
        }
        writer->Close(false);
    }

    // An empty index name opens the table on its primary index, in Number order. The component is
    // created with root as owner, so callers do not delete it.
    TSearchTable* Open(const std::string& name, const std::string& index = "")
    {
        auto* table = CreateComponent<TSearchTable>(root.get());
        table->SetDatabaseName("Agency");
        table->SetTableName(name);
        table->SetIndexName(index);
        table->Open();
        return table;
    }
    static int Number(platform::db::TDataSet& d) { return d.FieldByName("Number").AsInteger(); }
    static std::string Lower(std::string s)
    {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Whether a row matches: value "" or nullopt is NULL.
    static bool Matches(const TRow& row, const std::vector<std::pair<std::string, std::optional<std::string>>>& terms,
                        bool ci, bool partial)
    {
        for (const auto& [field, value] : terms) {
            // Only Name and Code are modelled: a term on a field other than "Name" is compared
            // with the code.
            std::string have = field == "Name" ? row.Name : row.Code;
            // No value, an empty text and a text beginning with NUL all search for NULL, and only
            // a row with an empty field satisfies that, even in a partial search.
            if (!value || value->empty() || value->front() == '\0') {
                if (!have.empty()) return false;
                continue;
            }
            // A text is searched for as the field holds it: up to its first NUL.
            std::string want = value->substr(0, value->find('\0'));
            // Only trailing stars are dropped: "a*b**" becomes "a*b", whose inner star stays an
            // ordinary character.
            if (partial)
                while (!want.empty() && want.back() == '*') want.pop_back();
            // A value of nothing but stars sets no condition, so the term accepts every row, those
            // with a NULL field included.
            if (partial && want.empty()) continue;
            if (ci) have = Lower(have), want = Lower(want);
            if (have.empty()) return false;
            // A partial search compares the beginning of the field, an exact one the whole field.
            if (partial ? have.compare(0, want.size(), want) != 0 : have != want) return false;
        }
        return true;
    }

    // Locate answers as the model does through the indexed table's own index, through its
    // lookup cursor, and through the filter over the plain table.
    void ExpectLocateAlike(const TLocateCase& c, const std::vector<TRow>& rows, const char* indexed,
                           const char* plain);

    std::vector<TFieldDescriptor> fields_;
    std::vector<TRow> rows_;
};

TEST_F(TableSearch, IndexNameAndIndexFieldNamesExcludeEachOtherAndAChangeKeepsTheRecord)
{
    TSearchTable* table = Open("POLICY");
    // Number order starts at 1, so four steps forward lead to record 5.
    table->MoveBy(4);
    EXPECT_EQ(5, Number(*table));
    table->SetIndexFieldNames("Code;Name");
    EXPECT_EQ("", table->IndexName());
    EXPECT_EQ("Code;Name", table->IndexFieldNames());
    EXPECT_EQ(5, Number(*table));
    table->Next();
    // In Code;Name order the record after 5 (A, Jones35) is the next A by name.
    EXPECT_EQ("A", table->FieldByName("Code").AsString());
    table->SetIndexName("ByName");
    EXPECT_EQ("", table->IndexFieldNames());
    EXPECT_EQ("ByName", table->IndexName());
    // A refused change must leave the former index in force, which the check for "ByName" after
    // the second refusal confirms.
    EXPECT_EQ("No index for fields Number;Code", MessageOf([&] { table->SetIndexFieldNames("Number;Code"); }));
    EXPECT_EQ("Field 'Nope' not found", MessageOf([&] { table->SetIndexFieldNames("Nope"); }));
    EXPECT_EQ("ByName", table->IndexName());
    // The fields of the unnamed primary index select it just as those of a named index would.
    table->SetIndexFieldNames("Number");
    table->First();
    EXPECT_EQ(1, Number(*table));
    // A range goes with the index it was set on.
    table->SetRange({Variant(3)}, {Variant(5)});
    EXPECT_EQ(3, table->RecordCount());
    table->SetIndexName("ByName");
    EXPECT_EQ(40, table->RecordCount());
}

TEST_F(TableSearch, FindKeyFoundAndNotFoundAndRanges)
{
    TSearchTable* table = Open("POLICY");
    EXPECT_TRUE(table->FindKey({Variant(17)}));
    EXPECT_EQ(17, Number(*table));
    // A failed FindKey does not move the table, so it still stands on 17.
    EXPECT_FALSE(table->FindKey({Variant(99)}));
    EXPECT_EQ(17, Number(*table));
    // After SetKey the assignment to the field goes into the search key and not into the current
    // record. GotoKey then looks for that key.
    table->SetKey();
    table->FieldByName("Number").SetAsInteger(23);
    EXPECT_TRUE(table->GotoKey());
    EXPECT_EQ(23, Number(*table));

    // Both bounds belong to the range: 10 to 14 are five records, and the table moves to the first
    // of them.
    table->SetRange({Variant(10)}, {Variant(14)});
    EXPECT_EQ(5, table->RecordCount());
    EXPECT_EQ(10, Number(*table));
    table->CancelRange();
    EXPECT_EQ(40, table->RecordCount());
    table->SetRangeStart();
    table->FieldByName("Number").SetAsInteger(38);
    table->Post();
    // No value is assigned for the end, so the range stays open upwards and holds 38, 39 and 40.
    // The Post calls finish entering the key and write no record.
    table->SetRangeEnd();
    table->Post();
    table->ApplyRange();
    EXPECT_EQ(3, table->RecordCount());
}

TEST_F(TableSearch, MasterDetailFollowsTheMasterAndANewDetailTakesItsValues)
{
    TSearchTable* master = Open("PLAIN");
    auto* source = CreateComponent<platform::db::TDataSource>(root.get());
    source->SetDataSet(master);
    auto* detail = CreateComponent<TSearchTable>(root.get());
    detail->SetDatabaseName("Agency");
    detail->SetTableName("POLICY");
    // The master field Code is matched with the leading field of the index, so the detail needs an
    // index that begins with Code.
    detail->SetIndexFieldNames("Code;Name");
    detail->SetMasterSource(source);
    detail->SetMasterFields("Code");
    detail->Open();
    auto count = [&](const std::string& code) {
        return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [&](const TRow& r) { return r.Code == code; }));
    };
    EXPECT_EQ("A", master->FieldByName("Code").AsString());
    EXPECT_EQ(count("A"), detail->RecordCount());
    // The master runs in Number order: record 1 has code A, record 2 has B, and two steps further
    // record 4 has C. The detail must show 20, 10 and 10 records without being moved itself.
    master->Next();
    EXPECT_EQ(count("B"), detail->RecordCount());
    EXPECT_EQ("B", detail->FieldByName("Code").AsString());
    master->MoveBy(2);
    EXPECT_EQ(count("C"), detail->RecordCount());
    detail->Append();
    // The new record already carries the master's code before anything is assigned. Only the key
    // is filled in, with 100 because 1 to 40 are taken.
    EXPECT_EQ("C", detail->FieldByName("Code").AsString());
    detail->FieldByName("Number").SetAsInteger(100);
    detail->Post();
    EXPECT_EQ(count("C") + 1, detail->RecordCount());

    // A master linked back to the detail.
    auto* back = CreateComponent<platform::db::TDataSource>(root.get());
    back->SetDataSet(detail);
    // The source points at the detail itself, so accepting it would make the table its own master.
    EXPECT_EQ("Circular data links are not allowed.", MessageOf([&] { detail->SetMasterSource(back); }));
    detail->SetMasterSource(nullptr);
    // Without a master the detail shows all rows again: the 40 original ones and the one just
    // posted.
    EXPECT_EQ(41, detail->RecordCount());
}

TEST_F(TableSearch, TheLookupCursorIsReusedAndFreedByAFilterRangeOrRefresh)
{
    TSearchTable* table = Open("POLICY");
    // The table is open on its primary index, so a search by Name cannot use the current order and
    // goes through a lookup cursor on another index.
    ASSERT_TRUE(table->Locate("Name", Variant("Jones14"), {}));
    TDataCursor* lookup = table->LookupCursor();
    ASSERT_NE(nullptr, lookup);
    EXPECT_TRUE(table->Locate("Name", Variant("Jones07"), {}));
    EXPECT_EQ(lookup, table->LookupCursor());
    table->Refresh();
    // Refresh keeps the same cursor. It is switching the filter or setting a range that frees it,
    // as the null checks below show.
    EXPECT_EQ(lookup, table->LookupCursor());
    table->SetFilterText("Code = 'A'");
    table->SetFiltered(true);
    EXPECT_EQ(nullptr, table->LookupCursor());
    EXPECT_TRUE(table->Locate("Name", Variant("Jones35"), {}));
    EXPECT_NE(nullptr, table->LookupCursor());
    // The clone carries the expression filter: a B record is not found.
    EXPECT_FALSE(table->Locate("Name", Variant("Jones14"), {}));
    table->SetFiltered(false);
    EXPECT_EQ(nullptr, table->LookupCursor());
    EXPECT_TRUE(table->Locate("Name", Variant("Jones14"), {}));
    table->SetRange({Variant(1)}, {Variant(10)});
    EXPECT_EQ(nullptr, table->LookupCursor());
    // Inside a range: no lookup cursor, and records outside the range are not found.
    EXPECT_FALSE(table->Locate("Name", Variant("Jones11"), {}));
    EXPECT_EQ(nullptr, table->LookupCursor());
    EXPECT_TRUE(table->Locate("Name", Variant("Jones07"), {}));
    EXPECT_EQ(1, Number(*table));
    table->CancelRange();
    // Under a callback filter no lookup cursor is made.
    table->SetOnFilterRecord([](platform::db::TDataSet& d, bool& accept) { accept = d.FieldByName("Number").AsInteger() > 30; });
    // The filter text "Code = 'A'" is still set from above and was only switched off, so from here
    // it applies together with the callback.
    table->SetFiltered(true);
    EXPECT_FALSE(table->Locate("Name", Variant("Jones14"), {}));
    // The five are 31, 33, 35, 37 and 39. With the text removed, the callback alone leaves 31 to
    // 40.
    EXPECT_EQ(5, table->RecordCount());  // Code = 'A' and the callback
    table->SetFilterText("");
    EXPECT_EQ(10, table->RecordCount());
    EXPECT_TRUE(table->Locate("Name", Variant("Jones38"), {}));
    // Among the numbers above 30 only record 34, Jones38, begins with "Jones3"; record 39 is
    // jones33 in lower case.
    EXPECT_TRUE(table->Locate("Name", Variant("Jones3*"), TLocateOptions{platform::db::loPartialKey}));
    EXPECT_GT(Number(*table), 30);
    EXPECT_EQ(nullptr, table->LookupCursor());
}

void TableSearch::ExpectLocateAlike(const TLocateCase& c, const std::vector<TRow>& rows, const char* indexed,
                                    const char* plain)
{
    SCOPED_TRACE(c.Label);
    std::vector<std::pair<std::string, std::optional<std::string>>> terms;
    std::vector<Variant> values;
    const auto names = platform::db::SplitFieldNames(c.Fields);
    for (std::size_t i = 0; i < names.size(); ++i) {
        terms.emplace_back(names[i], c.Values[i]);
        values.push_back(c.Values[i] ? Variant(*c.Values[i]) : Variant::Null());
    }
    bool any = false;
    for (const TRow& row : rows) any = any || Matches(row, terms, c.CaseInsensitive, c.Partial);
    TLocateOptions options;
    if (c.CaseInsensitive) options.Include(platform::db::loCaseInsensitive);
    if (c.Partial) options.Include(platform::db::loPartialKey);
    // Locate takes a single value as it is and several values as one array Variant in the order of
    // the fields.
    const Variant key = values.size() == 1 ? values[0] : Variant(values);
    // The index that matches the search, chosen by name. A table passed as indexed must therefore
    // have ByName, ByNameCi and ByCodeName.
    const std::string own = names.size() == 2 ? "ByCodeName" : (c.CaseInsensitive ? "ByNameCi" : "ByName");
    struct TPath {
        const char* Label;
        const char* Table;
        std::string Index;
        bool Lookup;
    };
    for (const TPath& path : {TPath{"own index", indexed, own, false}, TPath{"lookup cursor", indexed, "", true},
                              TPath{"filter", plain, "", false}}) {
        SCOPED_TRACE(path.Label);
        TSearchTable* table = Open(path.Table, path.Index);
        const bool found = table->Locate(c.Fields, key, options);
        EXPECT_EQ(any, found);
        // A lookup cursor may exist only on the path meant for it, and only if an index can answer
        // the case. This keeps a path from giving the right answer by another route.
        EXPECT_EQ(path.Lookup && !c.NoIndex, table->LookupCursor() != nullptr);
        if (found) {
            // Several rows can match, and each path may stop at a different one. The found record
            // is therefore checked against the search terms and not against a fixed number.
            EXPECT_TRUE(Matches(rows[static_cast<std::size_t>(Number(*table) - 1)], terms, c.CaseInsensitive,
                                c.Partial));
        }
        table->Close();
    }
}

TEST_F(TableSearch, LocateAnswersAlikeThroughTheOwnIndexTheLookupCursorAndTheFilter)
{
    // Some cases look alike but differ in the outcome. Jones28 exists only as record 4 with code
    // C, so the search for B and Jones28 fails, and no C row has a NULL name. In the partial
    // search over two fields Code counts as partial too, so no index can serve it.
    const std::vector<TLocateCase> cases{
        {"exact", "Name", {"Jones14"}, false, false},
        {"exact wrong case", "Name", {"JONES14"}, false, false},
        {"case-insensitive", "Name", {"JONES21"}, true, false},
        {"partial", "Name", {"Jones2"}, false, true},
        {"partial with *", "Name", {"jones1*"}, false, true},
        {"partial case-insensitive", "Name", {"JONES3"}, true, true},
        {"* alone", "Name", {"*"}, false, true, true},
        {"empty", "Name", {""}, false, false},
        {"null", "Name", {std::nullopt}, false, false},
        {"missing", "Name", {"Smith"}, false, false},
        {"two fields", "Code;Name", {"B", "Jones28"}, false, false},
        {"two fields partial", "Code;Name", {"C", "Jones3"}, false, true, true},
        {"two fields null name", "Code;Name", {"C", std::nullopt}, false, false},
    };
    for (const TLocateCase& c : cases) ExpectLocateAlike(c, rows_, "POLICY", "PLAIN");
}

// Values holding "*" or a NUL byte: the filter compares them as the index paths do.
TEST_F(TableSearch, LocateWithAStarOrANulInTheValueAnswersAlikeOnEveryPath)
{
    const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
    CreateTable("STARS", fields_, &primary,
                {MakeIndex(fields_, "ByName", {{2}}, false), MakeIndex(fields_, "ByNameCi", {{2}}, false, false, true),
                 MakeIndex(fields_, "ByCodeName", {{4}, {2}}, false)});
    CreateTable("STARSPLAIN", fields_, &primary);
    // The numbers run from 1 without gaps, as ExpectLocateAlike needs them to find a row by its
    // position.
    const std::vector<TRow> rows{{1, "a*bcd", "A"}, {2, "A*B", "A"}, {3, "ab", "B"},  {4, "abc*", "B"},
                                 {5, "b*", "C"},    {6, "", "C"},    {7, "abx", "A"}, {8, "a*", "B"}};
    Fill("STARS", rows);
    Fill("STARSPLAIN", rows);
    // The length is given explicitly, since the constructor without it would stop at the NUL. The
    // search uses only "ab" and finds row 3.
    const std::string nul("ab\0zz", 5);
    // A partial "a*b" finds row 1, "a*bcd"; ignoring case it also matches row 2. The exact "a*b"
    // finds nothing unless case is ignored. "a*" followed by NUL is cut at the NUL first and then
    // loses its star, so "a" remains; a leading NUL searches for NULL and finds row 6.
    const std::vector<TLocateCase> cases{
        {"partial holding *", "Name", {"a*b"}, false, true},
        {"partial holding * case-insensitive", "Name", {"a*b"}, true, true},
        {"partial holding * and ending with *", "Name", {"a*b**"}, false, true},
        {"exact holding *", "Name", {"a*b"}, false, false},
        {"exact holding * case-insensitive", "Name", {"a*b"}, true, false},
        {"exact ending with *", "Name", {"abc*"}, false, false},
        {"partial of a *-only rest", "Name", {"b*"}, false, true},
        {"exact with a NUL", "Name", {nul}, false, false},
        {"partial with a NUL", "Name", {std::string("a*\0x", 4)}, false, true},
        {"partial with a NUL after a prefix", "Name", {std::string("ab\0", 3)}, false, true},
        {"a NUL first", "Name", {std::string("\0ab", 3)}, false, false},
        {"two fields holding *", "Code;Name", {"A", "A*B"}, false, false},
        {"two fields with a NUL", "Code;Name", {"B", nul}, false, false},
    };
    for (const TLocateCase& c : cases) ExpectLocateAlike(c, rows, "STARS", "STARSPLAIN");
}

TEST_F(TableSearch, LocateALargeintBeyondThirtyTwoBitsThroughTheIndexAndTheFilter)
{
    // The same search runs twice: BIGI has an index on Big and answers through the lookup cursor,
    // BIGF has none and answers through the filter.
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed);
        auto* table = CreateComponent<TSearchTable>(root.get());
        table->SetDatabaseName("Agency");
        table->SetTableName(indexed ? "BIGI" : "BIGF");
        table->FieldDefs().Add("Id", platform::db::ftInteger);
        table->FieldDefs().Add("Big", platform::db::ftLargeint);
        table->IndexDefs().Add("", "Id", {platform::db::ixPrimary, platform::db::ixUnique});
        if (indexed) table->IndexDefs().Add("ByBig", "Big", {});
        table->CreateTable();
        table->Open();
        for (int i = 1; i <= 5; ++i) {
            table->Append();
            table->FieldByName("Id").SetAsInteger(i);
            table->FieldByName("Big").SetAsLargeInt(std::int64_t{5000000000} + i);
            table->Post();
        }
        // Leaves record 5, the last one posted, so that standing on record 3 afterwards is the
        // work of Locate.
        table->First();
        EXPECT_TRUE(table->Locate("Big", Variant(std::int64_t{5000000003}), {}));
        EXPECT_EQ(3, table->FieldByName("Id").AsInteger());
        EXPECT_EQ(indexed, table->LookupCursor() != nullptr);
        // 705032707 is 5000000003 - 4294967296, the lower 32 bits of the value just found. A
        // comparison cut to 32 bits would take the two for equal.
        EXPECT_FALSE(table->Locate("Big", Variant(std::int64_t{705032707}), {}));
    }
}

}  // namespace
}  // namespace datasettest
