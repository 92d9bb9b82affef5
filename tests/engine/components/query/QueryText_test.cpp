// The query component without running statements: the SQL text and its parameters, the
// prepared statement's life, the parameter descriptors and value buffer, the streamed blocks
// and the properties.

#include <cstring>

#include "engine/components/query/QueryMessages.h"
#include "engine/components/query/QueryParamBlock.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/db/links/DataSource.h"
#include "tests/engine/components/query/QueryTestSupport.h"

namespace querytest {
namespace {

using namespace platform::db;

// SetText rebuilds the parameter list from the colon markers, matching old and new names without
// regard to case: a parameter whose name is still there keeps its type and value but takes the new
// spelling, one that is gone is dropped, and a new one starts null and unbound.
TEST_F(QueryTest, SqlTextMakesParametersAndKeepsTheValuesOfNamesThatRemain)
{
    TVellumQuery* query = MakeQuery("DELETE FROM FORMS\nWHERE FormId = :Id AND Name = ':Lit' AND Name = :Name");
    ASSERT_EQ(query->ParamCount(), 2);
    EXPECT_EQ(query->Params()[0].Name(), "Id");
    EXPECT_EQ(query->Params()[1].Name(), "Name");
    // A marker becomes a question mark, the quoted one is left alone, and CR LF ends both lines,
    // the last included, though the input had a lone LF.
    EXPECT_EQ(query->Text(), "DELETE FROM FORMS\r\nWHERE FormId = ? AND Name = ':Lit' AND Name = ?\r\n");

    query->ParamByName("Id").AsInteger(5);
    query->ParamByName("name").AsString("Acord 25");
    query->SQL().SetText("DELETE FROM FORMS WHERE Name = :NAME OR FormId = :Other");
    ASSERT_EQ(query->ParamCount(), 2);
    EXPECT_EQ(query->Params()[0].Name(), "NAME");
    EXPECT_EQ(query->Params()[0].DataType(), ftString);
    EXPECT_EQ(query->Params()[0].Value().AsString(), "Acord 25");
    EXPECT_TRUE(query->Params()[1].IsNull());
    EXPECT_FALSE(query->Params()[1].Bound());

    // Without ParamCheck the text stays as written and the parameters as they are.
    query->SetParamCheck(false);
    query->SQL().SetText("DELETE FROM FORMS WHERE FormId = :Id");
    // The marker stays because no question mark is put in, and the count of 2 still comes from the
    // text before this one.
    EXPECT_EQ(query->Text(), "DELETE FROM FORMS WHERE FormId = :Id\r\n");
    EXPECT_EQ(query->ParamCount(), 2);
}

// Whether SetSQL unprepares depends on the text itself, so assigning equal text from another list
// costs no new prepare.
TEST_F(QueryTest, TheSameTextKeepsThePreparedStatementAndAnotherUnprepares)
{
    TVellumQuery* query = MakeQuery("DELETE FROM FORMS WHERE FormId = :Id");
    query->Prepare();
    TQueryStatement* statement = query->StmtHandle();
    ASSERT_NE(statement, nullptr);
    ASSERT_NE(query->Database(), nullptr);
    EXPECT_TRUE(query->DBFlag(dbfPrepared));

    TStringList same;
    same.SetText("DELETE FROM FORMS WHERE FormId = :Id");
    query->SetSQL(same);
    EXPECT_EQ(query->StmtHandle(), statement);

    TStringList other;
    other.SetText("DELETE FROM FORMS WHERE FormId > :Id");
    query->SetSQL(other);
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->Database(), nullptr);
    EXPECT_EQ(query->SQL().Text(), "DELETE FROM FORMS WHERE FormId > :Id\r\n");

    query->Prepare();
    query->Unprepare();
    EXPECT_FALSE(query->Prepared());
    EXPECT_FALSE(query->AnyDBFlag());
}

// A failed ExecSQL or Prepare must leave neither a statement nor a database flag, and the same
// query must work again once its text is put right.
TEST_F(QueryTest, MissingTextAndSyntaxErrors)
{
    TVellumQuery* query = MakeQuery();
    EXPECT_EQ(MessageOf([&] { query->ExecSQL(); }), SNoSQLStatement);
    EXPECT_EQ(MessageOf([&] { query->Prepare(); }), SNoSQLStatement);
    EXPECT_FALSE(query->AnyDBFlag());

    query->SQL().SetText("DELETE FORMS WHERE FormId = :Id");
    // The parameter exists although the missing FROM makes the statement invalid, because SetText
    // looks for markers and leaves the syntax to the prepare.
    query->ParamByName("Id").AsInteger(1);
    EngineCode code = 0;
    try {
        query->ExecSQL();
    } catch (const EVellumEngineError& e) {
        code = e.ErrorCode;
    }
    EXPECT_EQ(code, VELLUM_SQLPARSE);
    EXPECT_FALSE(query->Prepared());
    EXPECT_FALSE(query->AnyDBFlag());

    // Corrected without an unprepare; the value given before stays.
    query->SQL().SetText("DELETE FROM FORMS WHERE FormId = :Id");
    // ExecSQL prepares by itself and stays prepared afterwards. A DELETE gives no rows, so the
    // query is neither active nor flagged as opened.
    EXPECT_NO_THROW(query->ExecSQL());
    EXPECT_TRUE(query->Prepared());
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->DBFlag(dbfOpened));

    // An unknown table is not a syntax error: the prepare fails and holds nothing.
    query->SQL().SetText("DELETE FROM NOSUCH");
    EXPECT_THROW(query->ExecSQL(), EVellumEngineError);
    EXPECT_FALSE(query->Prepared());
    EXPECT_FALSE(query->AnyDBFlag());
}

// MaxRowCount set after Prepare is passed on to the existing statement. Losing the connection
// unprepares the query, so a handle fetched earlier must not be used after the disconnect.
TEST_F(QueryTest, ADisconnectingDatabaseUnpreparesAndMaxRowCountReachesThePreparedStatement)
{
    TVellumQuery* query = MakeQuery("SELECT * FROM FORMS");
    query->Prepare();
    query->SetMaxRowCount(7);
    EXPECT_EQ(query->StmtHandle()->MaxRowCount, 7);
    database_->SetConnected(false);
    EXPECT_FALSE(query->Prepared());
    EXPECT_FALSE(query->AnyDBFlag());
}

// ---- parameter descriptors and value buffer ----

struct TSlot {
    // HasValue stands for the byte that precedes the value in the buffer; the other members are
    // compared with descriptor fields.
    std::uint8_t Type;
    std::uint8_t SubType;
    std::uint8_t Size;
    std::uint8_t Scale;
    bool HasValue;
};

// Descriptors and buffer are checked together: the slots lie one after another, each a has-value
// byte followed by PhysicalSize bytes of value, and Offset points at the has-value byte.
TEST(QueryParamBlock, TypesSizesAndHasValueBytes)
{
    TParams params;
    params.Add("Int", ftInteger).AsInteger(-7);
    // A string slot needs room for a terminating zero: 250 characters take 251 bytes and stay a
    // string, while 251 characters are passed as a memo BLOB.
    params.Add("S250", ftString).AsString(std::string(250, 'a'));
    params.Add("S251", ftString).AsString(std::string(251, 'b'));
    params.Add("Blank", ftString).AsString("    ");
    params.Add("Trailing", ftFixedChar).AsString("ab  ");
    params.Add("Bcd", ftBCD).AsBCD(123456);
    params.Add("Memo", ftMemo).AsMemo("memo text");
    params.Add("NullDate", ftDate);
    params.Add("Flag", ftBoolean).AsBoolean(true);
    params.Add("AVeryLongParameterNameOfMoreThanThirtyCharacters", ftWord).AsWord(9);
    const TQueryParamBlock block(params);
    ASSERT_EQ(block.Count(), params.Count());

    const TSlot expected[] = {
        {fldInteger, 0, 4, 0, true},  {fldString, 0, 251, 0, true}, {fldBlob, fldstMemo, BlobParamSlotSize, 0, true},
        {fldString, 0, 5, 0, false},  {fldString, 0, 5, 0, true},   {fldBcd, 0, 34, 4, true},
        {fldBlob, fldstMemo, BlobParamSlotSize, 0, true}, {fldDate, 0, 4, 0, false}, {fldBoolean, 0, 2, 0, true},
        {fldWord, 0, 2, 0, true},
    };
    // Running sum of the slots: Int starts at 0 and takes 1 + 4 bytes, S250 starts at 5 and takes
    // 1 + 251, so S251 starts at 257.
    std::size_t offset = 0;
    for (int i = 0; i < block.Count(); ++i) {
        SCOPED_TRACE(params[i].Name());
        const TFieldDescriptor& d = block.Descriptors()[i];
        const TSlot& e = expected[i];
        EXPECT_EQ(d.FieldNumber, i + 1);
        EXPECT_EQ(d.FieldType, e.Type);
        EXPECT_EQ(d.SubType, e.SubType);
        EXPECT_EQ(d.PhysicalSize, e.Size);
        EXPECT_EQ(d.PhysicalScale, e.Scale);
        EXPECT_EQ(d.Offset, offset);
        EXPECT_EQ(block.Buffer()[offset] != 0, e.HasValue);
        offset += d.PhysicalSize + 1u;
    }
    EXPECT_EQ(block.BufferSize(), offset);
    EXPECT_EQ(block.Descriptors()[9].FieldName.Str(), std::string(params[9].Name()).substr(0, 30));

    const std::uint8_t* buffer = block.Buffer();
    EXPECT_EQ(GetI32(buffer + block.Descriptors()[0].Offset + 1), -7);
    const std::uint8_t* trailing = buffer + block.Descriptors()[4].Offset + 1;
    // The trailing blanks are cut though the slot is sized for all four characters; the read stops
    // at the terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(trailing)), "ab");
    // A BLOB slot: the length, then a pointer to the bytes.
    const std::uint8_t* blob = buffer + block.Descriptors()[2].Offset + 1;
    EXPECT_EQ(GetU32(blob), 251u);
    const char* bytes = nullptr;
    // Copied bytewise because the pointer sits in a packed buffer, where its alignment is not
    // given.
    std::memcpy(&bytes, blob + 4, sizeof bytes);
    EXPECT_EQ(std::string(bytes, 251), std::string(251, 'b'));
}

TEST(QueryParamBlock, UnmappedTypesAndTheBufferLimit)
{
    TParams unmapped;
    unmapped.Add("Id", ftInteger).AsInteger(1);
    unmapped.Add("Thing", ftUnknown);
    // The constructor throws and names the parameter whose type it cannot map, not the valid one
    // before it.
    EXPECT_EQ(MessageOf([&] { TQueryParamBlock block(unmapped); }), "No value for parameter 'Thing'");

    // 260 slots of 252 bytes and one of 1 + n + 2: 65535 bytes fit, 65536 do not.
    for (int extra : {13, 14}) {
        // 260 * 252 gives 65520. The last slot adds a has-value byte, the characters and a
        // terminating zero, so 13 characters make 15 bytes and 65535 in all, 14 make 16 and 65536.
        TParams params;
        for (int i = 0; i < 260; ++i) params.Add("P" + std::to_string(i), ftString).AsString(std::string(250, 'x'));
        params.Add("Last", ftString).AsString(std::string(static_cast<std::size_t>(extra), 'y'));
        if (extra == 13) {
            const TQueryParamBlock block(params);
            EXPECT_EQ(block.BufferSize(), 65535u);
        } else {
            EXPECT_EQ(MessageOf([&] { TQueryParamBlock block(params); }), SParamValuesTooLarge);
        }
    }
}

// The values go to the prepared statement as descriptors plus buffer, one for each marker in text
// order, and not as part of the SQL text.
TEST_F(QueryTest, ParameterValuesReachTheStatementsMarkers)
{
    TVellumQuery* query = MakeQuery("DELETE FROM FORMS WHERE FormId = :Id OR Name = :Name OR Name = :Long OR Name = :Blank");
    query->ParamByName("Id").AsInteger(42);
    // The apostrophe needs no doubling because the value is not parsed as SQL. The two trailing
    // blanks are lost on the way.
    query->ParamByName("Name").AsString("O'Brien  ");
    query->ParamByName("Long").AsString(std::string(251, 'L'));
    query->ParamByName("Blank").AsString("   ");
    query->Prepare();
    TQueryStatement* statement = query->StmtHandle();
    const TQueryParamBlock block(query->Params());
    statement->SetParams(block.Count(), block.Descriptors(), block.Buffer());
    ASSERT_EQ(statement->Params.size(), 4u);
    const TExpToken* id = statement->Params[0];
    EXPECT_EQ(id->DataType, fldInteger);
    EXPECT_EQ(GetI32(id->Value()), 42);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(statement->Params[1]->Value())), "O'Brien");
    const TExpToken* longText = statement->Params[2];
    EXPECT_EQ(longText->DataType, fldBlob);
    // Value points straight at the BLOB's bytes, not at the slot of length and pointer, so the
    // length is given here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(longText->Value()), 251), std::string(251, 'L'));
    EXPECT_FALSE(longText->IsNull);
    EXPECT_TRUE(statement->Params[3]->IsNull);
}

// ---- streamed blocks ----

TEST_F(QueryTest, ParamDataRoundTripsAndDamageIsRefused)
{
    TVellumQuery* query = MakeQuery("SELECT * FROM FORMS WHERE FormId = :Id AND Name = :Name AND Note = :Note AND "
                                    "FormId = :Rate AND FormId = :Day AND FormId = :Empty");
    // Without an ancestor to compare with, having parameters is enough for the data to be stored;
    // with one, it is stored when the two sets differ.
    EXPECT_TRUE(query->ParamDataStored(nullptr));
    query->ParamByName("Id").AsInteger(-3);
    query->ParamByName("Name").AsString("Acord");
    // The length is given so that the leading zero byte does not end the string.
    query->ParamByName("Note").AsBlob(std::string("\0\1\2", 3));
    query->ParamByName("Rate").AsBCD(12345);
    query->ParamByName("Day").AsDateTime(45000.25);
    TMemoryStream stream;
    query->WriteParamData(stream);

    TVellumQuery* copy = MakeQuery("SELECT * FROM FORMS");
    EXPECT_FALSE(copy->ParamDataStored(nullptr));
    stream.SetPosition(0);
    copy->ReadParamData(stream);
    EXPECT_FALSE(copy->ParamDataStored(query));
    ASSERT_EQ(copy->ParamCount(), 6);
    EXPECT_EQ(copy->ParamByName("Id").Value().AsInteger(), -3);
    EXPECT_EQ(copy->ParamByName("Name").Value().AsString(), "Acord");
    EXPECT_EQ(copy->ParamByName("Note").Value().AsString(), std::string("\0\1\2", 3));
    EXPECT_EQ(copy->ParamByName("Note").DataType(), ftBlob);
    EXPECT_EQ(copy->ParamByName("Rate").Value().AsCurrency(), 12345);
    EXPECT_EQ(copy->ParamByName("Day").Value().AsDateTime(), 45000.25);
    EXPECT_TRUE(copy->ParamByName("Empty").IsNull());
    EXPECT_FALSE(copy->ParamByName("Empty").Bound());
    copy->ParamByName("Id").AsInteger(4);
    EXPECT_TRUE(copy->ParamDataStored(query));

    // Every cut of the block, and a length beyond it, is refused whole.
    const std::vector<std::uint8_t>& bytes = stream.Bytes();
    // Runs from an empty stream to one that lacks just the last byte.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        TMemoryStream damaged;
        damaged.WriteBuffer(bytes.data(), static_cast<std::int64_t>(cut));
        damaged.SetPosition(0);
        EXPECT_EQ(MessageOf([&] { copy->ReadParamData(damaged); }), SBadParamData) << cut;
    }
    std::vector<std::uint8_t> huge = bytes;
    // 0xFFFFFFF0 is so close to the 32-bit limit that adding 16 wraps to 0, a harder case than a
    // length just past the end.
    PutU32(huge.data() + 4, 0xFFFFFFF0u);
    TMemoryStream damaged;
    damaged.WriteBuffer(huge.data(), static_cast<std::int64_t>(huge.size()));
    damaged.SetPosition(0);
    EXPECT_EQ(MessageOf([&] { copy->ReadParamData(damaged); }), SBadParamData);
    // The stream carries -3 and the query held 4, so 4 shows that the refused reads left the old
    // value in place.
    EXPECT_EQ(copy->ParamByName("Id").Value().AsInteger(), 4);
}

// The query does not interpret this block: it writes the same bytes back, and new SQL text makes
// it drop them.
TEST_F(QueryTest, TheDataBlockIsKeptUntilTheTextChanges)
{
    TVellumQuery* query = MakeQuery("SELECT * FROM FORMS");
    TMemoryStream in;
    in.WriteBuffer("opaque", 6);
    in.SetPosition(0);
    query->ReadBinaryData(in);
    EXPECT_TRUE(query->DataStored());
    TMemoryStream out;
    query->WriteBinaryData(out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "opaque");
    query->SQL().SetText("SELECT Name FROM FORMS");
    EXPECT_FALSE(query->DataStored());
}

// ---- properties and links ----

TEST_F(QueryTest, CircularLinksAndDetailLinkFields)
{
    TVellumQuery* first = MakeQuery("SELECT * FROM FORMS WHERE FormId = :FormId AND Name = :Other");
    TVellumQuery* second = MakeQuery("SELECT * FROM FORMS");
    auto* firstSource = CreateComponent<TDataSource>(root.get());
    firstSource->SetDataSet(first);
    auto* secondSource = CreateComponent<TDataSource>(root.get());
    secondSource->SetDataSet(second);
    first->SetDataSource(secondSource);
    EXPECT_EQ(first->DataSource(), secondSource);
    EXPECT_EQ(first->GetDataSource(), secondSource);
    // second would depend on first, which already takes its data from second. The line after tries
    // the shortest loop, a query fed by itself.
    EXPECT_EQ(MessageOf([&] { second->SetDataSource(firstSource); }), "Circular data links are not allowed.");
    EXPECT_EQ(MessageOf([&] { first->SetDataSource(firstSource); }), "Circular data links are not allowed.");

    // Only the parameters named like a field of the open master.
    std::vector<TField*> master, detail;
    // FormId is a column of the master's table too, but second is not open, so the master list
    // stays empty.
    first->GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty());
    EXPECT_EQ(first->EngineVersion(), "3.30");
}

}  // namespace
}  // namespace querytest
