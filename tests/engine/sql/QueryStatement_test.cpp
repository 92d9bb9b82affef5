// Statement objects: the kind table, Prepare parsing the first statement only, parameters in
// marker order and their values, scripts run statement by statement, and the hook codes the
// session's statement hook receives.

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ExpressionValues.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {
namespace {

TEST(QueryStatement, KindTableNamesAndHookCodes)
{
    struct TKind {
        std::uint8_t Kind;
        const char* Name;
        int Hook;
    };
    // Creating a table and creating an index share code 4, and dropping either shares 6. The
    // transaction statements have names but the code -1, as do kinds outside the table, for which
    // 0, 13 and 255 stand in.
    const TKind kinds[] = {
        {skSelect, "SELECT", 0},           {skInsert, "INSERT", 1},
        {skUpdate, "UPDATE", 2},           {skDelete, "DELETE", 3},
        {skCreateTable, "CREATE TABLE", 4}, {skAlterTable, "ALTER TABLE", 5},
        {skDropTable, "DROP TABLE", 6},     {skCreateIndex, "CREATE INDEX", 4},
        {skDropIndex, "DROP INDEX", 6},     {skStartTransaction, "START TRANSACTION", -1},
        {skRollback, "ROLLBACK", -1},       {skCommit, "COMMIT", -1},
        {0, "UNKNOWN", -1},                 {13, "UNKNOWN", -1},
        {255, "UNKNOWN", -1},
    };
    for (const TKind& k : kinds) {
        SCOPED_TRACE(k.Kind);
        EXPECT_EQ(StatementKindName(k.Kind), k.Name);
        EXPECT_EQ(StatementHookCode(k.Kind), k.Hook);
    }
}

// A session that records what its statement hook receives.
class TRecordingSession : public TDataSession {
public:
    // Replaces the session's own handling and only stores the call, so the tests can check the
    // number of calls as well as their arguments.
    void NotifyStatement(TDataQuery* query, int kind) override { Calls.emplace_back(query, kind); }
    // The query pointers belong to the statement that made the call and are valid only while it
    // lives. The loops below therefore clear the list before they create the next statement.
    std::vector<std::pair<TDataQuery*, int>> Calls;
};

TEST(QueryStatement, NotifyStatementPassesTheHookCodeOfItsKind)
{
    testsupport::TempFolder folder;
    TRecordingSession session;
    // The directory has to come from the recording session, because the query reaches the hook
    // through the directory it is given.
    TDataDirectory* directory = session.OpenDataDirectory("Agency", folder.Dir());
    // No tables are created here: the texts are parsed but not prepared, and NotifyStatement is
    // called by hand.
    const std::pair<const char*, int> texts[] = {
        {"SELECT a FROM t", 0}, {"DELETE FROM t", 3}, {"CREATE INDEX i ON t (a)", 4}, {"DROP INDEX t.i", 6},
        {"COMMIT", -1},         {"START TRANSACTION", -1},
    };
    for (const auto& [text, hook] : texts) {
        SCOPED_TRACE(text);
        session.Calls.clear();
        TQueryStatement statement(directory);
        statement.Parse(text);
        statement.MasterQuery->NotifyStatement(directory);
        // A negative code means that the hook is not called at all, rather than called with -1.
        if (hook < 0) {
            EXPECT_TRUE(session.Calls.empty());
        } else {
            ASSERT_EQ(session.Calls.size(), 1u);
            EXPECT_EQ(session.Calls[0].first, statement.MasterQuery);
            EXPECT_EQ(session.Calls[0].second, hook);
        }
    }
}

TEST(QueryStatement, PrepareTellsTheStatementHookOnce)
{
    testsupport::TempFolder folder;
    TRecordingSession session;
    TDataDirectory* directory = session.OpenDataDirectory("Agency", folder.Dir());
    // Prepare, unlike Parse, binds names to real tables, so t has to exist before the loop.
    CreateIntegerTable(directory, "t", {"a"});
    const std::pair<const char*, int> texts[] = {
        {"SELECT a FROM t", 0}, {"INSERT INTO t VALUES (1)", 1}, {"UPDATE t SET a = 2", 2}, {"DELETE FROM t", 3},
    };
    for (const auto& [text, hook] : texts) {
        SCOPED_TRACE(text);
        session.Calls.clear();
        TQueryStatement statement(directory);
        statement.Prepare(text);
        // Exactly one call is expected from Prepare itself; the statements are not executed.
        ASSERT_EQ(session.Calls.size(), 1u);
        EXPECT_EQ(session.Calls[0].first, statement.MasterQuery);
        EXPECT_EQ(session.Calls[0].second, hook);
    }
}

TEST(QueryStatement, PrepareParsesOnlyTheFirstStatement)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The text holds three markers, but the one after the semicolon belongs to the second
    // statement, so ParamCount must be 2.
    statement.Parse("UPDATE t SET a = ? WHERE b = ?; SELECT c FROM u WHERE d = ?");
    EXPECT_EQ(statement.Kind, skUpdate);
    ASSERT_EQ(statement.Queries.size(), 1u);
    EXPECT_EQ(statement.MasterQuery->Kind, skUpdate);
    EXPECT_EQ(statement.ParamCount, 2);
    EXPECT_TRUE(statement.MasterQuery->RequestLive);
    EXPECT_EQ(statement.MasterQuery->MaxRowCount, -1);
}

TEST(QueryStatement, SelectMasterTakesTheStatementsLiveRequestAndRowLimit)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The live request and the row limit are set before Parse, which hands them to the master
    // SELECT. The UPDATE in the test above keeps true and -1.
    statement.RequestLive = false;
    statement.SetMaxRowCount(25);
    statement.Parse("SELECT * FROM t");
    EXPECT_FALSE(statement.MasterQuery->RequestLive);
    EXPECT_EQ(statement.MasterQuery->MaxRowCount, 25);
    EXPECT_TRUE(statement.SelectStar);
    // A limit set after parsing has to reach the query that already exists, not just the next one
    // parsed.
    statement.SetMaxRowCount(7);
    EXPECT_EQ(statement.MasterQuery->MaxRowCount, 7);
}

TEST(QueryStatement, ParametersAreListedInMarkerOrder)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The markers sit in three places that end up in different trees: a join condition, the WHERE
    // clause and a sub-select. The list has to follow their order in the text across all three.
    statement.Parse("SELECT a FROM t JOIN u ON u.k = ? WHERE t.x = ? AND t.y IN (SELECT z FROM v WHERE w = ?)");
    ASSERT_EQ(statement.Params.size(), 3u);
    const TDataQuery& master = *statement.MasterQuery;
    // Params holds the very tokens of the expression trees, not copies, so a value stored through
    // the list is the one the condition sees.
    EXPECT_EQ(statement.Params[0], master.JoinExpressions[0]->Condition->Right);
    // The root of the WHERE tree is the AND; its left side is t.x = ?, whose right side is the
    // marker.
    EXPECT_EQ(statement.Params[1], master.WhereExpression->Left->Right);
    ASSERT_EQ(statement.Queries.size(), 2u);
    EXPECT_EQ(statement.Params[2], statement.Queries[1]->WhereExpression->Right);
    EXPECT_TRUE(statement.Queries[1]->IsSubSelect);
    EXPECT_TRUE(statement.Queries[1]->RequestLive);
}

TEST(QueryStatement, FailedParseLeavesNoParameters)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The stray x comes after both markers have been read, so the parser has met parameters by the
    // time it fails and the list must still end up empty.
    TParseError error = PrepareError(statement, "SELECT a FROM t WHERE a = ? AND b = ? x");
    EXPECT_EQ(error.Code, VELLUM_SQLPARSE);
    EXPECT_TRUE(statement.Params.empty());
}

// Descriptors of parameters laid out one after another in a parameter record.
struct TParamRecord {
    std::vector<TFieldDescriptor> Descriptors;
    std::vector<std::uint8_t> Bytes;

    // Appends one slot of 1 + physicalSize bytes: a has-value byte, then the value. An integer
    // followed by a string of 255 gives offsets 0 and 5, and the next slot starts at 261.
    void Add(std::uint8_t type, std::uint8_t subtype, std::uint8_t physicalSize, std::uint8_t scale = 0)
    {
        TFieldDescriptor d;
        d.FieldNumber = static_cast<std::uint16_t>(Descriptors.size() + 1);
        d.FieldType = type;
        d.SubType = subtype;
        d.PhysicalSize = physicalSize;
        d.PhysicalScale = scale;
        // The offset is the record's size before it grows, so this has to run ahead of the resize
        // below.
        d.Offset = static_cast<std::uint16_t>(Bytes.size());
        Descriptors.push_back(d);
        // New bytes are zero, so a slot that is not filled in has the has-value byte 0 and counts
        // as null.
        Bytes.resize(Bytes.size() + 1 + physicalSize, 0);
    }
    // Points into Bytes, which Add may move when it grows. Add every parameter first, then fill
    // the slots.
    std::uint8_t* Slot(std::size_t i) { return Bytes.data() + Descriptors[i].Offset; }
};

TEST(QueryStatement, SetParamsCopiesValuesNoLargerThanTheTokenHolds)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    statement.Parse("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    ASSERT_EQ(statement.ParamCount, 5);

    TParamRecord record;
    record.Add(fldInteger, 0, 4);
    record.Add(fldString, 0, 255);  // a descriptor larger than any string parameter
    record.Add(fldBlob, fldstMemo, BlobParamSlotSize);
    record.Add(fldBlob, 0, BlobParamSlotSize);
    record.Add(fldInteger, 0, 4);  // no value

    record.Slot(0)[0] = 1;
    PutI32(record.Slot(0) + 1, 4711);
    record.Slot(1)[0] = 1;
    std::memset(record.Slot(1) + 1, 'x', 255);
    const std::string memo = "memo text";
    record.Slot(2)[0] = 1;
    // A BLOB slot does not contain the data: after the has-value byte come a 4-byte length at
    // offset 1 and a pointer to the bytes at offset 5. The memory it points to has to stay alive
    // until SetParams has run.
    PutI32(record.Slot(2) + 1, static_cast<std::int32_t>(memo.size()));
    const char* memoBytes = memo.data();
    // Copies the pointer itself, not the text. memcpy is used because offset 5 in a byte buffer
    // need not be aligned for a pointer.
    std::memcpy(record.Slot(2) + 5, &memoBytes, sizeof memoBytes);
    const std::uint8_t raw[3] = {0, 1, 2};
    const std::uint8_t* rawBytes = raw;
    record.Slot(3)[0] = 1;
    PutI32(record.Slot(3) + 1, 3);
    std::memcpy(record.Slot(3) + 5, &rawBytes, sizeof rawBytes);

    statement.SetParams(5, record.Descriptors.data(), record.Bytes.data());
    const std::vector<TExpToken*>& p = statement.Params;
    EXPECT_EQ(p[0]->DataType, fldInteger);
    EXPECT_EQ(p[0]->IsNull, 0);
    EXPECT_EQ(GetI32(p[0]->Value()), 4711);
    // The descriptor offers 255 characters, but the token takes MaxStringParamLength of them and
    // one byte more for the end.
    EXPECT_EQ(p[1]->DataSize, MaxStringParamLength + 1);
    EXPECT_EQ(TextValue(p[1]), std::string(MaxStringParamLength, 'x'));
    EXPECT_EQ(p[2]->SubType, fldstMemo);
    // A memo gains an ending zero, so its 9 characters give a size of 10 and it can be read as a C
    // string below. The plain BLOB keeps its exact size of 3, zero byte included.
    EXPECT_EQ(p[2]->DataSize, static_cast<std::int32_t>(memo.size() + 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p[2]->Value())), memo);
    EXPECT_EQ(p[3]->DataSize, 3);
    EXPECT_EQ(std::memcmp(p[3]->Value(), raw, 3), 0);
    EXPECT_EQ(p[4]->IsNull, 1);
}

TEST(QueryStatement, SetParamsStopsAtTheShorterList)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    statement.Parse("DELETE FROM t WHERE a = ? AND b = ?");
    TParamRecord record;
    record.Add(fldInteger, 0, 4);
    record.Slot(0)[0] = 1;
    PutI32(record.Slot(0) + 1, 9);
    // One value for two markers: the second token stays untouched, with data type 0, and no error
    // is raised.
    statement.SetParams(1, record.Descriptors.data(), record.Bytes.data());
    EXPECT_EQ(statement.Params[0]->DataType, fldInteger);
    EXPECT_EQ(statement.Params[1]->DataType, 0);
}

TEST(QueryStatement, ExecuteRunsEveryStatementAndHoldsTheLast)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    CreateIntegerTable(env.Directory, "t", {"a"});
    statement.Prepare("START TRANSACTION; INSERT INTO t VALUES (1); ROLLBACK");
    EXPECT_EQ(statement.Kind, skStartTransaction);
    // The result starts as a non-null pointer that is not followed, so the null check afterwards
    // proves that Execute sets it.
    TDataCursor* result = reinterpret_cast<TDataCursor*>(&statement);
    statement.Execute(result, 0, false, nullptr, nullptr);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(statement.Kind, skRollback);
    // The count is that of the last statement: ROLLBACK gives 0, and the row of the INSERT before
    // it does not show.
    EXPECT_EQ(statement.RowsAffected, 0);
    // Run again: the whole script from its first statement.
    statement.Execute(result, 0, false, nullptr, nullptr);
    EXPECT_EQ(statement.Kind, skRollback);
}

TEST(QueryStatement, ExecuteRefusesALaterStatementThatDoesNotParse)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    CreateIntegerTable(env.Directory, "t", {"a"});
    // Prepare succeeds because it looks at the first DELETE only; the broken second one comes to
    // light when Execute reaches it.
    statement.Prepare("DELETE FROM t; DELETE FROM u WHERE; DELETE FROM v");
    TDataCursor* result = nullptr;
    TParseError error;
    try {
        statement.Execute(result, 0, false, nullptr, nullptr);
    } catch (const EVellumEngineError& e) {
        error.Code = e.ErrorCode;
        error.Text = e.ErrorContext[CtxText].Str();
    }
    EXPECT_EQ(error.Code, VELLUM_SQLPARSE);
    // The parser reports the semicolon itself, since it stands where the WHERE condition should
    // begin.
    EXPECT_EQ(error.Text, "Unknown or unexpected symbol ';' found in WHERE clause");
}

TEST(QueryStatement, ParameterValuesReachTheFirstStatementOnly)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    CreateIntegerTable(env.Directory, "t", {"a"});
    CreateIntegerTable(env.Directory, "u", {"b"});
    statement.Prepare("DELETE FROM t WHERE a = ?; DELETE FROM u WHERE b = ?");
    TParamRecord record;
    record.Add(fldInteger, 0, 4);
    record.Slot(0)[0] = 1;
    PutI32(record.Slot(0) + 1, 5);
    TDataCursor* result = nullptr;
    // Execute takes the record before the descriptors, the reverse of SetParams.
    statement.Execute(result, 1, false, record.Bytes.data(), record.Descriptors.data());
    // The statement now holds the second DELETE, whose parameter got no value.
    ASSERT_EQ(statement.Params.size(), 1u);
    EXPECT_EQ(statement.Params[0]->DataType, 0);
    EXPECT_EQ(statement.MasterQuery->SourceTables[0]->TableName, "u");
}

TEST(QueryStatement, UnionMembersAndSubSelectsAreFurtherQueries)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    statement.Parse("SELECT a FROM t UNION ALL SELECT a FROM u");
    // Queries owns the members, with the master first; the links checked below are plain pointers
    // between them.
    ASSERT_EQ(statement.Queries.size(), 2u);
    TDataQuery* head = statement.MasterQuery;
    TDataQuery* member = statement.Queries[1].get();
    EXPECT_EQ(head->NextUnionQuery, member);
    EXPECT_EQ(member->PriorUnionQuery, head);
    // The master SELECT takes the statement's live request once the text is parsed.
    EXPECT_EQ(head->RequestLive, statement.RequestLive);
    EXPECT_TRUE(member->RequestLive);
    EXPECT_TRUE(member->IsUnionMember);
    // UNION ALL is recorded on the query in front of the keyword, not on the member that follows
    // it.
    EXPECT_TRUE(head->UnionAll);
}

}  // namespace
}  // namespace sqltest
