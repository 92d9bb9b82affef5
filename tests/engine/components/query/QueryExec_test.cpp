// The query component running statements: parameters of every type through INSERT and
// SELECT, DELETE as the programs build it, SELECT results (live, read-only, row limits),
// progress and the master-detail link.

#include <cstring>
#include <filesystem>

#include "engine/components/query/QueryMessages.h"
#include "engine/components/session/EngineException.h"
#include "engine/components/table/VellumTable.h"
#include "platform/db/fields/Field.h"
#include "platform/db/links/DataSource.h"
#include "platform/db/values/StoredDateTime.h"
#include "tests/engine/components/query/QueryTestSupport.h"

namespace querytest {
namespace {

using namespace platform::db;

// One column of the TYPES table with the parameter that fills it.
struct TTypeCase {
    // Serves as the column name and as the name of its INSERT parameter, so one string finds both.
    const char* Column;
    const char* SqlType;
    // Takes the parameter as an argument, so the same case can fill an INSERT parameter, a
    // separate expected value and a WHERE parameter.
    std::function<void(TParam&)> Set;
    TFieldType FieldType;
    // The field's text when it differs from the parameter value's.
    const char* Text = nullptr;
};

const std::vector<TTypeCase>& TypeCases()
{
    // Several values sit where a poor conversion would show: a quote in the string, 65000 above
    // the signed 16-bit range, -9000000000000 beyond 32 bits, and a memo of 3003 characters whose
    // "end" reveals a cut. A time is a fraction of a day, so 0.75 is 18:00 and reads "6:00:00 PM".
    static const std::vector<TTypeCase> cases = {
        {"S", "CHAR(20)", [](TParam& p) { p.AsString("O'Hara & Sons"); }, ftString},
        {"SI", "SMALLINT", [](TParam& p) { p.AsSmallInt(-1234); }, ftSmallint},
        {"W", "WORD", [](TParam& p) { p.AsWord(65000); }, ftWord},
        {"I", "INTEGER", [](TParam& p) { p.AsInteger(-2000000000); }, ftInteger},
        {"L", "LARGEINT", [](TParam& p) { p.AsLargeInt(-9000000000000LL); }, ftLargeint},
        {"F", "FLOAT", [](TParam& p) { p.AsFloat(0.1 + 0.2); }, ftFloat},
        {"C", "MONEY", [](TParam& p) { p.AsCurrency(1234567); }, ftCurrency},
        {"N", "DECIMAL(12,4)", [](TParam& p) { p.AsBCD(-98765432); }, ftBCD},
        {"D", "DATE", [](TParam& p) { p.AsDate(38000); }, ftDate},
        {"T", "TIME", [](TParam& p) { p.AsTime(0.75); }, ftTime, "6:00:00 PM"},
        {"TS", "TIMESTAMP", [](TParam& p) { p.AsDateTime(38000.5); }, ftDateTime},
        {"B", "BOOLEAN", [](TParam& p) { p.AsBoolean(true); }, ftBoolean},
        {"M", "MEMO", [](TParam& p) { p.AsMemo(std::string(3000, 'm') + "end"); }, ftMemo},
    };
    return cases;
}

class QueryExec : public QueryTest {
protected:
    QueryExec()
    {
        std::string create = "CREATE TABLE TYPES (K INTEGER";
        // The columns follow K in the order of TypeCases(). The INSERTs name no columns, so they
        // must list their parameters in this same order.
        for (const TTypeCase& c : TypeCases()) create += std::string(", ") + c.Column + " " + c.SqlType;
        MakeQuery(create + ")")->ExecSQL();
    }

    // Reads a table directly, without a query, so the tests can check what the statements really
    // stored.
    TVellumTable* OpenTable(const std::string& name)
    {
        auto* table = CreateComponent<TVellumTable>(root.get());
        table->SetDatabaseName("Agency");
        table->SetTableName(name);
        table->Open();
        return table;
    }

    // The FORMS rows through a query.
    void InsertForm(std::int32_t id, const std::string& name)
    {
        TVellumQuery* insert = MakeQuery("INSERT INTO FORMS (FormId, Name) VALUES (:Id, :Name)");
        insert->ParamByName("Id").AsInteger(id);
        insert->ParamByName("Name").AsString(name);
        insert->ExecSQL();
        EXPECT_EQ(insert->RowsAffected(), 1);
        // Freed at once, because one test inserts 200 rows and would otherwise pile up as many
        // query components on the root.
        delete insert;
    }
};

TEST_F(QueryExec, EveryParameterTypeRoundTripsThroughInsert)
{
    // Grows to "INSERT INTO TYPES VALUES (:K, :S, :SI, ... :M)", one parameter for each column by
    // position.
    std::string insertText = "INSERT INTO TYPES VALUES (:K";
    for (const TTypeCase& c : TypeCases()) insertText += std::string(", :") + c.Column;
    TVellumQuery* insert = MakeQuery(insertText + ")");
    for (const TTypeCase& c : TypeCases()) c.Set(insert->ParamByName(c.Column));
    insert->ParamByName("K").AsInteger(1);
    insert->ExecSQL();
    EXPECT_EQ(insert->RowsAffected(), 1);
    // A second row of NULLs: every parameter typed, none with a value.
    for (const TTypeCase& c : TypeCases()) insert->ParamByName(c.Column).Clear();
    insert->ParamByName("K").AsInteger(2);
    insert->ExecSQL();

    TVellumTable* table = OpenTable("TYPES");
    // The expected texts come from the same setters, applied to a parameter list that never goes
    // through the engine; only the time case brings its own text.
    TParams expected;
    for (const TTypeCase& c : TypeCases()) c.Set(expected.Add(c.Column, ftUnknown));
    for (const TTypeCase& c : TypeCases()) {
        SCOPED_TRACE(c.Column);
        TField& field = table->FieldByName(c.Column);
        EXPECT_EQ(field.DataType(), c.FieldType);
        EXPECT_EQ(field.AsString(), c.Text != nullptr ? c.Text : expected.ParamByName(c.Column).Value().AsString());
    }
    table->Next();
    // Makes sure the cursor is on the second row before the NULL checks, which would mean nothing
    // on another row.
    EXPECT_EQ(table->FieldByName("K").AsString(), "2");
    for (const TTypeCase& c : TypeCases()) EXPECT_TRUE(table->FieldByName(c.Column).IsNull()) << c.Column;
}

TEST_F(QueryExec, LongAndBlankStringParameters)
{
    // 250 characters go as a string, 251 as a BLOB value, an all-blank string as NULL; all
    // three land intact in a memo column.
    MakeQuery("CREATE TABLE TEXTS (K INTEGER, M MEMO)")->ExecSQL();
    TVellumQuery* insert = MakeQuery("INSERT INTO TEXTS VALUES (:K, :M)");
    // The lengths are 249 + 1 = 250, 250 + 1 = 251 and 5 blanks. The closing "z" shows whether the
    // last character survived.
    const std::string texts[] = {std::string(249, 'a') + "z", std::string(250, 'b') + "z", "     "};
    for (int k = 0; k < 3; ++k) {
        insert->ParamByName("K").AsInteger(k);
        insert->ParamByName("M").AsString(texts[k]);
        insert->ExecSQL();
    }
    TVellumTable* table = OpenTable("TEXTS");
    EXPECT_EQ(table->FieldByName("M").AsString(), texts[0]);
    table->Next();
    EXPECT_EQ(table->FieldByName("M").AsString(), texts[1]);
    table->Next();
    EXPECT_TRUE(table->FieldByName("M").IsNull());
}

TEST_F(QueryExec, UnboundParametersTakeTheMastersValues)
{
    InsertForm(7, "Seven");
    InsertForm(8, "Eight");
    MakeQuery("CREATE TABLE NOTES (FormId INTEGER, Name CHAR(40), Remark CHAR(20))")->ExecSQL();
    TVellumTable* master = OpenTable("FORMS");
    auto* source = CreateComponent<TDataSource>(root.get());
    source->SetDataSet(master);
    TVellumQuery* insert = MakeQuery("INSERT INTO NOTES VALUES (:FormId, :Name, :Remark)");
    insert->SetDataSource(source);
    // The master has a Name field as well, so this tests that a bound value wins over the
    // master's. FormId is left unbound and has to come from the master's current row.
    insert->ParamByName("Name").AsString("Own");
    insert->ParamByName("Remark").AsString("note");
    insert->ExecSQL();
    master->Next();
    // No parameter is touched between the runs; only the master has moved, so FormId must change
    // from 7 to 8.
    insert->ExecSQL();
    // A value taken from the master does not bind the parameter, which leaves it free to follow
    // the master on the next run.
    EXPECT_FALSE(insert->ParamByName("FormId").Bound());
    EXPECT_EQ(insert->ParamByName("FormId").Value().AsInteger(), 8);

    std::vector<TField*> masterFields, detailFields;
    insert->GetDetailLinkFields(masterFields, detailFields);
    // Two of the three parameters name a field of FORMS. Name counts although its parameter is
    // bound; Remark has no counterpart there.
    ASSERT_EQ(masterFields.size(), 2u);
    EXPECT_EQ(masterFields[0], &master->FieldByName("FormId"));
    EXPECT_EQ(masterFields[1], &master->FieldByName("Name"));
    // Detail fields belong to the query's own result, and an INSERT has none.
    EXPECT_TRUE(detailFields.empty());

    TVellumTable* notes = OpenTable("NOTES");
    std::vector<std::string> rows;
    for (; !notes->Eof(); notes->Next())
        rows.push_back(notes->FieldByName("FormId").AsString() + " " + notes->FieldByName("Name").AsString() + " " +
                       notes->FieldByName("Remark").AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"7 Own note", "8 Own note"}));
}

TEST_F(QueryExec, SelectOpensOnItsResultAndAnOpenQueryRefusesChanges)
{
    for (int id = 1; id <= 4; ++id) InsertForm(id, "Form " + std::to_string(id));
    TVellumQuery* query = MakeQuery("SELECT FormId, Name FROM FORMS WHERE FormId >= :Id ORDER BY Name DESC");
    query->ParamByName("Id").AsInteger(2);
    query->ExecSQL();
    ASSERT_TRUE(query->Active());
    // Ids 2, 3 and 4 pass the condition, and the descending order puts "Form 4" first.
    EXPECT_EQ(query->RecordCount(), 3);
    EXPECT_EQ(query->FieldByName("Name").AsString(), "Form 4");
    EXPECT_EQ(MessageOf([&] { query->ExecSQL(); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(MessageOf([&] { query->Unprepare(); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(MessageOf([&] { query->SetReadOnly(true); }), "Cannot perform this operation on an open dataset");
    // The three refused calls must leave the open result as it was.
    EXPECT_TRUE(query->Active());

    // Closing keeps the statement; the next run takes the new value.
    query->Close();
    EXPECT_TRUE(query->Prepared());
    query->ParamByName("Id").AsInteger(4);
    query->Open();
    // Only id 4 is left; a run that still used the old value 2 would give 3 rows.
    EXPECT_EQ(query->RecordCount(), 1);
    // Goes further than Close: the statement is unprepared and no database flag stays set.
    query->CloseDataSet();
    EXPECT_FALSE(query->Prepared());
    EXPECT_FALSE(query->AnyDBFlag());
}

TEST_F(QueryExec, StringParametersReachTheWhereIntact)
{
    MakeQuery("CREATE TABLE TEXTS (K INTEGER, S CHAR(250), M MEMO)")->ExecSQL();
    TVellumQuery* insert = MakeQuery("INSERT INTO TEXTS VALUES (:K, :S, :M)");
    const std::string s250 = std::string(249, 'a') + "z";
    const std::string s251 = std::string(250, 'b') + "z";
    insert->ParamByName("K").AsInteger(1);
    insert->ParamByName("S").AsString(s250);
    insert->ParamByName("M").AsString(s251);
    insert->ExecSQL();
    insert->ParamByName("K").AsInteger(2);
    // Row 2 holds NULL in both text columns, as the target of the all-blank value below.
    insert->ParamByName("S").Clear();
    insert->ParamByName("M").Clear();
    insert->ExecSQL();

    // Key is the row that must be found, 0 for none. Four blanks find row 2, whose S is NULL, so a
    // blank value acts as NULL in a comparison too. The first 249 characters of s250 must find
    // nothing, which rules out a match on a mere prefix.
    struct TCase {
        const char* Where;
        std::string Value;
        int Key;
    } cases[] = {
        {"S = :V", s250, 1}, {"M = :V", s251, 1}, {"S = :V", "    ", 2}, {"S = :V", s250.substr(0, 249), 0},
    };
    TVellumQuery* select = MakeQuery();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Where + std::string(" ") + std::to_string(c.Value.size()));
        select->SQL().SetText(std::string("SELECT K FROM TEXTS WHERE ") + c.Where);
        // V has to exist as soon as the text is set, before the statement is prepared or run.
        select->ParamByName("V").AsString(c.Value);
        select->ExecSQL();
        EXPECT_EQ(select->RecordCount(), c.Key == 0 ? 0 : 1);
        if (c.Key != 0) {
            EXPECT_EQ(select->FieldByName("K").AsInteger(), c.Key);
        }
        // Needed before the next round, since ExecSQL refuses to run on an open query.
        select->Close();
    }
}

TEST_F(QueryExec, EveryParameterTypeFindsItsRowThroughWhere)
{
    std::string insertText = "INSERT INTO TYPES VALUES (:K";
    for (const TTypeCase& c : TypeCases()) insertText += std::string(", :") + c.Column;
    TVellumQuery* insert = MakeQuery(insertText + ")");
    // Row 1 gets the values and row 2 the NULLs, so the count of 1 checked below also shows that a
    // NULL does not match a value.
    for (int k = 1; k <= 2; ++k) {
        for (const TTypeCase& c : TypeCases()) {
            if (k == 1)
                c.Set(insert->ParamByName(c.Column));
            else
                insert->ParamByName(c.Column).Clear();
        }
        insert->ParamByName("K").AsInteger(k);
        insert->ExecSQL();
    }
    TVellumQuery* select = MakeQuery();
    for (const TTypeCase& c : TypeCases()) {
        SCOPED_TRACE(c.Column);
        // For F this asks for equality with 0.1 + 0.2, which as a double is not 0.3, so a value
        // rounded on its way to the engine could miss its row.
        select->SQL().SetText(std::string("SELECT K FROM TYPES WHERE ") + c.Column + " = :V");
        c.Set(select->ParamByName("V"));
        select->ExecSQL();
        EXPECT_EQ(select->RecordCount(), 1);
        EXPECT_EQ(select->FieldByName("K").AsInteger(), 1);
        select->Close();
    }
}

TEST_F(QueryExec, LiveResultsPostToTheTableAndCannedOnesAreReadOnly)
{
    for (int id = 1; id <= 3; ++id) InsertForm(id, "Form " + std::to_string(id));
    TVellumQuery* live = MakeQuery("SELECT * FROM FORMS WHERE FormId = 2");
    live->SetRequestLive(true);
    live->ExecSQL();
    // RequestLive is only a request; the edit below makes sense only if the result really came out
    // live.
    ASSERT_TRUE(live->CanModify());
    EXPECT_FALSE(live->ReadOnly());
    live->Edit();
    live->FieldByName("Name").SetAsString("Renamed");
    live->Post();
    live->CloseDataSet();
    TVellumTable* table = OpenTable("FORMS");
    // One step on stands at FormId 2, the row changed through the query.
    table->Next();
    EXPECT_EQ(table->FieldByName("Name").AsString(), "Renamed");

    // ReadOnly asked for: a live result that cannot be changed through the query.
    TVellumQuery* readOnly = MakeQuery("SELECT * FROM FORMS");
    readOnly->SetRequestLive(true);
    readOnly->SetReadOnly(true);
    readOnly->ExecSQL();
    EXPECT_FALSE(readOnly->CanModify());
    readOnly->CloseDataSet();
    // Gives up this hold on FORMS before the permissions change, because file permissions are
    // checked when a file is opened.
    delete table;

    // A result the engine opened read-only sets ReadOnly.
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
        if (std::filesystem::exists(TablePath("FORMS", ext)))
            std::filesystem::permissions(TablePath("FORMS", ext), std::filesystem::perms::owner_read);
    TVellumQuery* locked = MakeQuery("SELECT * FROM FORMS");
    // SetReadOnly is not called on this query, so a true ReadOnly after the run can only come from
    // the way the table was opened.
    locked->SetRequestLive(true);
    locked->ExecSQL();
    EXPECT_TRUE(locked->ReadOnly());
    EXPECT_FALSE(locked->CanModify());
    EXPECT_EQ(locked->RecordCount(), 3);
    locked->CloseDataSet();
    // Closing does not reset the ReadOnly that the run has set.
    EXPECT_TRUE(locked->ReadOnly());
    // Gives the owner full access again, so the files do not stay read-only after the test.
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
        if (std::filesystem::exists(TablePath("FORMS", ext)))
            std::filesystem::permissions(TablePath("FORMS", ext), std::filesystem::perms::owner_all);
}

TEST_F(QueryExec, ALiveResultShowsItsCalculatedColumnsAsTheCannedOneAndRefusesWritesToThem)
{
    for (int id = 1; id <= 3; ++id) InsertForm(id, "Form " + std::to_string(id));
    // Covers three kinds of calculated column: arithmetic on a field, a function of a field, and a
    // function of a constant that depends on no field.
    const std::string text = "SELECT FormId, Name, FormId * 2 AS W, UPPER(Name) AS U, UPPER('x') AS X FROM FORMS";
    // Turns each row into one string, so two results can be compared as a whole. It starts from
    // the first row wherever the query stands and leaves it at the end, so the query must be
    // repositioned before an edit.
    auto rowsOf = [&](TVellumQuery& q) {
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            rows.push_back(q.FieldByName("FormId").AsString() + "," + q.FieldByName("W").AsString() + "," +
                           q.FieldByName("U").AsString() + "," + q.FieldByName("X").AsString());
        }
        return rows;
    };
    TVellumQuery* canned = MakeQuery(text);
    canned->ExecSQL();
    const std::vector<std::string> expected = rowsOf(*canned);
    canned->CloseDataSet();
    ASSERT_EQ(expected.size(), 3u);
    // The row of FormId 2: 2 * 2 = 4, the name in capitals, and the constant in capitals.
    EXPECT_EQ(expected[1], "2,4,FORM 2,X");

    TVellumQuery* live = MakeQuery(text);
    live->SetRequestLive(true);
    live->ExecSQL();
    ASSERT_TRUE(live->CanModify());
    EXPECT_EQ(rowsOf(*live), expected);

    // A change of a stored column shows in the calculated ones at once; a calculated column
    // is not stored, so a write to it is refused and changes nothing.
    live->First();
    live->Edit();
    live->FieldByName("Name").SetAsString("Renamed");
    EXPECT_EQ(live->FieldByName("U").AsString(), "RENAMED");
    // Starts at 0, so a write that is accepted without an error fails the check.
    EngineCode code = 0;
    try {
        live->FieldByName("W").SetAsInteger(99);
    } catch (const EVellumEngineError& e) {
        code = e.ErrorCode;
    }
    EXPECT_EQ(code, VELLUM_OSEACCES);
    // Still 1 * 2 from the first row's FormId, not 99. The refusal also leaves the edit running,
    // so the Post below stores the new name.
    EXPECT_EQ(live->FieldByName("W").AsInteger(), 2);
    live->Post();
    EXPECT_EQ(live->FieldByName("U").AsString(), "RENAMED");
    EXPECT_EQ(live->FieldByName("W").AsInteger(), 2);
    live->CloseDataSet();
    TVellumTable* table = OpenTable("FORMS");
    EXPECT_EQ(table->FieldByName("Name").AsString(), "Renamed");
    delete table;
}

TEST_F(QueryExec, MaxRowCountOnAPreparedStatementAndProgressWithAnAbort)
{
    // The names run against the ids: id 1 becomes "Form 999" and id 200 "Form 800". A result in
    // insertion order would thus fail the sort check, and with three digits throughout, text order
    // equals number order.
    for (int id = 1; id <= 200; ++id) InsertForm(id, "Form " + std::to_string(1000 - id));
    TVellumQuery* query = MakeQuery("SELECT FormId, Name FROM FORMS ORDER BY Name");
    query->Prepare();
    // Set after Prepare, so the limit has to take effect on a statement that is already prepared.
    query->SetMaxRowCount(5);
    query->ExecSQL();
    EXPECT_EQ(query->RecordCount(), 5);
    query->Close();
    // Takes the limit of 5 off before the progress run, which needs many rows to walk.
    query->SetMaxRowCount(-1);

    std::vector<int> reports;
    // The handler answers through the abort reference: it lets reports below 50 percent pass and
    // asks for the stop at the first one that reaches 50.
    query->OnQueryProgress = [&](TVellumQuery& sender, std::int16_t percent, bool& abort) {
        EXPECT_EQ(&sender, query);
        reports.push_back(percent);
        if (percent >= 50) abort = true;
    };
    query->ExecSQL();
    ASSERT_FALSE(reports.empty());
    // At least 50 and not exactly 50, since the test does not fix the steps in which progress is
    // reported.
    EXPECT_GE(reports.back(), 50);
    // The rows walked before the abort, sorted.
    EXPECT_GT(query->RecordCount(), 0);
    // An abort is no error: the query stays open on a part of the 200 rows.
    EXPECT_LT(query->RecordCount(), 200);
    // The empty text sorts before every name, so the first row passes; after that the strict
    // comparison also rules out repeated rows.
    std::string last;
    for (; !query->Eof(); query->Next()) {
        const std::string name = query->FieldByName("Name").AsString();
        EXPECT_LT(last, name);
        last = name;
    }
}

TEST_F(QueryExec, AMasterLinkRunsTheQueryAgainAsTheMasterMoves)
{
    for (int id = 1; id <= 3; ++id) InsertForm(id, "Form " + std::to_string(id));
    MakeQuery("CREATE TABLE NOTES (FormId INTEGER, Remark CHAR(20))")->ExecSQL();
    TVellumQuery* insert = MakeQuery("INSERT INTO NOTES VALUES (:F, :R)");
    // Form 1 gets one note, form 2 two and form 3 three, so the record count alone tells which
    // master row the detail follows.
    for (int id = 1; id <= 3; ++id)
        for (int n = 0; n < id; ++n) {
            insert->ParamByName("F").AsInteger(id);
            insert->ParamByName("R").AsString("note " + std::to_string(n));
            insert->ExecSQL();
        }
    TVellumTable* master = OpenTable("FORMS");
    auto* source = CreateComponent<TDataSource>(root.get());
    source->SetDataSet(master);
    TVellumQuery* detail = MakeQuery("SELECT * FROM NOTES WHERE FormId = :FormId");
    // The parameter bears the name of a master field and is never set here, so its value comes
    // from the master's current row.
    detail->SetDataSource(source);
    detail->Open();
    EXPECT_EQ(detail->RecordCount(), 1);
    // Only the master is moved; the open detail query has to run itself again.
    master->Next();
    EXPECT_EQ(detail->RecordCount(), 2);
    master->Next();
    EXPECT_EQ(detail->RecordCount(), 3);
    EXPECT_EQ(detail->FieldByName("FormId").AsInteger(), 3);
    std::vector<TField*> masterFields, detailFields;
    detail->GetDetailLinkFields(masterFields, detailFields);
    // Unlike an INSERT, this query has a result, and its FormId field is the partner of the
    // master's.
    ASSERT_EQ(detailFields.size(), 1u);
    EXPECT_EQ(detailFields[0], &detail->FieldByName("FormId"));
}

TEST_F(QueryExec, DeleteLeavesTheQueryClosedWithTheRowsDeleted)
{
    for (int id = 1; id <= 5; ++id) InsertForm(id, "Form " + std::to_string(id));
    TVellumQuery* remove = MakeQuery("DELETE FROM FORMS WHERE FormId > :Id");
    remove->ParamByName("Id").AsInteger(2);
    remove->ExecSQL();
    EXPECT_FALSE(remove->Active());
    // Ids 3, 4 and 5 are gone, while 1 and 2 remain for the second run.
    EXPECT_EQ(remove->RowsAffected(), 3);
    EXPECT_TRUE(remove->Prepared());
    EXPECT_FALSE(remove->DBFlag(dbfOpened));
    // Prepared: each run takes the new value.
    remove->ParamByName("Id").AsInteger(1);
    remove->ExecSQL();
    // Of the remaining ids 1 and 2, only 2 is above the new value 1.
    EXPECT_EQ(remove->RowsAffected(), 1);
    TVellumTable* table = OpenTable("FORMS");
    EXPECT_EQ(table->RecordCount(), 1);
    EXPECT_EQ(table->FieldByName("FormId").AsInteger(), 1);
}

TEST_F(QueryExec, DeletesBuiltAsThePurgeBuildsThemRemoveExactlyTheRowsMeant)
{
    // The other names are near misses. "O", "Hara" and "O'Hara Jr" would be hit if a quote split
    // the value or only its start were compared; "D''Arcy" really holds two quotes and would be
    // hit if a parameter's quote were doubled.
    const char* names[] = {"O'Hara", "O'Hara Jr", "D'Arcy", "O", "Hara", "D''Arcy"};
    for (int i = 0; i < 6; ++i) InsertForm(i + 1, names[i]);
    // A quote inside a value: doubled in the text, plain in a parameter.
    TVellumQuery* remove = MakeQuery("DELETE FROM \"FORMS.DAT\" WHERE Name = 'O''Hara'");
    remove->ExecSQL();
    EXPECT_EQ(remove->RowsAffected(), 1);
    // Add appends a line, so the first statement has to be cleared away before it.
    remove->SQL().Clear();
    // The ids run from 1 to 6, so FormId = 73 matches nothing and the OR must not widen the delete
    // beyond the one name.
    remove->SQL().Add("DELETE FROM \"FORMS.DAT\" WHERE Name = :Name OR FormId = 73");
    remove->ParamByName("Name").AsString("D'Arcy");
    remove->ExecSQL();
    EXPECT_EQ(remove->RowsAffected(), 1);

    TVellumTable* table = OpenTable("FORMS");
    std::vector<std::string> left;
    for (; !table->Eof(); table->Next()) left.push_back(table->FieldByName("Name").AsString());
    EXPECT_EQ(left, (std::vector<std::string>{"O'Hara Jr", "O", "Hara", "D''Arcy"}));
}

}  // namespace
}  // namespace querytest
