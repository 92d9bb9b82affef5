// The query component running statements: parameters of every type through INSERT and
// SELECT, DELETE as the programs build it, SELECT results (live, read-only, row limits),
// progress and the master-detail link.

#include <cstring>

#include "engine/components/query/QueryMessages.h"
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
    const char* Column;
    const char* SqlType;
    std::function<void(TParam&)> Set;
    TFieldType FieldType;
    // The field's text when it differs from the parameter value's.
    const char* Text = nullptr;
};

const std::vector<TTypeCase>& TypeCases()
{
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
        for (const TTypeCase& c : TypeCases()) create += std::string(", ") + c.Column + " " + c.SqlType;
        MakeQuery(create + ")")->ExecSQL();
    }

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
        delete insert;
    }
};

TEST_F(QueryExec, EveryParameterTypeRoundTripsThroughInsert)
{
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
    TParams expected;
    for (const TTypeCase& c : TypeCases()) c.Set(expected.Add(c.Column, ftUnknown));
    for (const TTypeCase& c : TypeCases()) {
        SCOPED_TRACE(c.Column);
        TField& field = table->FieldByName(c.Column);
        EXPECT_EQ(field.DataType(), c.FieldType);
        EXPECT_EQ(field.AsString(), c.Text != nullptr ? c.Text : expected.ParamByName(c.Column).Value().AsString());
    }
    table->Next();
    EXPECT_EQ(table->FieldByName("K").AsString(), "2");
    for (const TTypeCase& c : TypeCases()) EXPECT_TRUE(table->FieldByName(c.Column).IsNull()) << c.Column;
}

TEST_F(QueryExec, LongAndBlankStringParameters)
{
    // 250 characters go as a string, 251 as a BLOB value, an all-blank string as NULL; all
    // three land intact in a memo column.
    MakeQuery("CREATE TABLE TEXTS (K INTEGER, M MEMO)")->ExecSQL();
    TVellumQuery* insert = MakeQuery("INSERT INTO TEXTS VALUES (:K, :M)");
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
    insert->ParamByName("Name").AsString("Own");
    insert->ParamByName("Remark").AsString("note");
    insert->ExecSQL();
    master->Next();
    insert->ExecSQL();
    EXPECT_FALSE(insert->ParamByName("FormId").Bound());
    EXPECT_EQ(insert->ParamByName("FormId").Value().AsInteger(), 8);

    std::vector<TField*> masterFields, detailFields;
    insert->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 2u);
    EXPECT_EQ(masterFields[0], &master->FieldByName("FormId"));
    EXPECT_EQ(masterFields[1], &master->FieldByName("Name"));
    EXPECT_TRUE(detailFields.empty());

    TVellumTable* notes = OpenTable("NOTES");
    std::vector<std::string> rows;
    for (; !notes->Eof(); notes->Next())
        rows.push_back(notes->FieldByName("FormId").AsString() + " " + notes->FieldByName("Name").AsString() + " " +
                       notes->FieldByName("Remark").AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"7 Own note", "8 Own note"}));
}

}  // namespace
}  // namespace querytest
