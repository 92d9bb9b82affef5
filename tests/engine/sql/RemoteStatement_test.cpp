// The remote statement against the scripted server: its handle, prepare and execute with
// their version gates, the callback sub-codes and the transaction mirror.
#include <gtest/gtest.h>

#include <bit>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Given as the result code of a scripted reply, it marks a callback that arrives before the real
// answer to the request.
constexpr std::uint16_t Callback = VELLUM_REMOTECALLBACK;

// Times travel as the bit pattern of a double in a 64-bit integer, so the value is reinterpreted
// and not rounded.
Bytes Time(double seconds) { return I64(std::bit_cast<std::int64_t>(seconds)); }

struct StatementFixture : LoggedIn {
    explicit StatementFixture(std::int64_t version = 33000) : LoggedIn(version)
    {
        sales = OpenSales();
        // Replies are queued before the call that needs them: constructing the statement already
        // sends the create request, and 9 becomes its handle.
        server.Reply(remote::REQUEST_CREATESTMT, 0, {I32(9)});
        statement = std::make_unique<TQueryStatement>(sales);
    }
    ~StatementFixture()
    {
        // The destructor sends a free request, so its reply is queued first. It carries an error
        // on purpose: every test using this fixture also checks that freeing swallows it.
        server.Reply(remote::REQUEST_FREESTMT, VELLUM_REMOTENODB);  // never raises
        statement.reset();
    }
    TDataDirectory* sales = nullptr;
    std::unique_ptr<TQueryStatement> statement;
};

TEST(RemoteStatement, PrepareAndExecuteWithTheirItems)
{
    StatementFixture f;
    EXPECT_EQ(f.statement->RemoteHandle, 9);
    // Frames are counted from 0, and logging in and opening the directory take the first three.
    // Create is therefore 3, prepare 4 and execute 5.
    EXPECT_EQ(f.server.FrameItems(3), (std::vector<Bytes>{I32(41)}));
    const std::string sql = "UPDATE Orders SET Total = :t WHERE Id = :id";
    // The reply starts with the statement kind and ends with the parameter count; the client takes
    // both from the server instead of parsing the text.
    f.server.Reply(remote::REQUEST_PREPARESTMT, 0, {U8(skUpdate), U8(0), U8(0), U8(0), I32(2)});
    f.statement->Prepare(sql);
    EXPECT_EQ(f.server.FrameItems(4),
              (std::vector<Bytes>{I32(9), I32(static_cast<std::int32_t>(sql.size())), Str(sql), U8(0), I32(-1)}));
    EXPECT_EQ(f.statement->Kind, skUpdate);
    EXPECT_EQ(f.statement->ParamCount, 2);

    // One integer parameter in the record: has-value byte and 4 bytes.
    TFieldDescriptor param = testsupport::MakeField(1, "t", fldInteger);
    param.Offset = 0;
    std::uint8_t record[5] = {1, 7, 0, 0, 0};
    Bytes image(FieldDescriptorSize);
    param.Encode(image.data());
    f.server.Reply(remote::REQUEST_EXECUTESTMT, 0, {Time(0.25), I32(3)});
    // A non-null start value shows that Execute clears the result when no cursor comes back.
    TDataCursor* result = reinterpret_cast<TDataCursor*>(1);
    f.statement->Execute(result, 1, true, record, &param);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(f.statement->RowsAffected, 3);
    EXPECT_DOUBLE_EQ(f.statement->ExecutionTime, 0.25);
    // The request carries the handle, the parameter count, the encoded descriptors, the raw record
    // and last the flag given as Execute's third argument.
    EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{I32(9), U16(1), image, Bytes(record, record + 5), U8(1)}));
}

TEST(RemoteStatement, OlderServersSendParametersFirstAndFewerFlags)
{
    StatementFixture f(30300);
    // At this version the reply has three items and no parameter count, and the client has to
    // accept the shorter form.
    f.server.Reply(remote::REQUEST_PREPARESTMT, 0, {U8(skDelete), U8(0), U8(0)});
    f.statement->Prepare("DELETE FROM Orders WHERE Id = :id");
    EXPECT_EQ(f.statement->Kind, skDelete);
    TFieldDescriptor param = testsupport::MakeField(1, "id", fldInteger);
    std::uint8_t record[5] = {1, 2, 0, 0, 0};
    f.server.Reply(remote::REQUEST_SETSTMTPARAMS, 0);
    f.server.Reply(remote::REQUEST_EXECUTESTMT, 0, {Time(0), I32(1)});
    TDataCursor* result = nullptr;
    f.statement->Execute(result, 1, false, record, &param);
    // Code 78 sends the parameters between prepare (77) and execute (79). That leaves the execute
    // frame with the handle and the flag alone.
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 76, 77, 78, 79}));
    EXPECT_EQ(f.server.FrameItems(6), (std::vector<Bytes>{I32(9), U8(0)}));
}

TEST(RemoteStatement, CallbackSubCodesAreAnsweredAndTheTransactionMirrored)
{
    StatementFixture f;
    struct Seen {
        int percent = -1;
        static void Progress(void* owner, TQueryStatement*, int percent, bool& abort)
        {
            static_cast<Seen*>(owner)->percent = percent;
            // The answer to the progress callback carries this flag, so setting it is what puts
            // the 1 into frame 6.
            abort = true;
        }
        static bool Password(void*, TQueryStatement*) { return true; }
    } seen;
    f.statement->SetProgressCallback(&seen, &Seen::Progress);
    f.statement->SetPasswordCallback(&seen, &Seen::Password);
    f.server.Reply(remote::REQUEST_PREPARESTMT, 0, {U8(skStartTransaction), U8(0), U8(0), U8(0), I32(0)});
    f.statement->Prepare("START TRANSACTION");
    // 12 and 11 are answered with a 75, 14 is read and dropped, 13 mirrors the start.
    f.server.Reply(remote::REQUEST_EXECUTESTMT, Callback, {U16(12), U16(40), U8(0)});
    f.server.Reply(remote::REQUEST_CALLBACKRESPONSE, Callback, {U16(11)});
    f.server.More(remote::REQUEST_CALLBACKRESPONSE, Callback, {U16(14), I32(5)});
    f.server.More(-1, Callback, {U16(13), U8(skStartTransaction), U8(0), U8(0), U8(0)});
    // The result code 0 ends the exchange; until it arrives Execute keeps reading callbacks.
    f.server.Reply(-1, 0, {Time(0), I32(0)});
    TDataCursor* result = nullptr;
    f.statement->Execute(result, 0, true, nullptr, nullptr);
    EXPECT_EQ(seen.percent, 40);
    EXPECT_EQ(f.server.FrameItems(6), (std::vector<Bytes>{U8(1)})) << "the abort flag";
    EXPECT_EQ(f.server.FrameItems(7), (std::vector<Bytes>{U8(1)})) << "the password answer";
    EXPECT_TRUE(f.sales->InTransaction());
    // The two 75s answer progress and password. The transaction is started on the client from the
    // callback alone, so no further code may appear.
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 76, 77, 79, 75, 75})) << "no transaction request";

    // A commit the server reports ends the client's transaction without a request.
    f.server.Reply(remote::REQUEST_PREPARESTMT, 0, {U8(skCommit), U8(0), U8(0), U8(0), I32(0)});
    f.statement->Prepare("COMMIT");
    f.server.Reply(remote::REQUEST_EXECUTESTMT, 0, {Time(0), I32(0)});
    f.statement->Execute(result, 0, false, nullptr, nullptr);
    EXPECT_FALSE(f.sales->InTransaction());
    // Eight codes from before plus one prepare and one execute make ten, which leaves no room for
    // a separate commit request.
    EXPECT_EQ(f.Codes().size(), 10u);
}

TEST(RemoteStatement, ServerErrorsRaiseAndFreeingNeverDoes)
{
    StatementFixture f;
    // An error reply carries its context as strings, with the message in the last one.
    f.server.Reply(remote::REQUEST_PREPARESTMT, VELLUM_SQLPARSE, {Str(""), Str("Sales"), Str(""), Str(""), Str(""), Str("Bad SQL")});
    EXPECT_EQ(CodeOf([&] { f.statement->Prepare("SELEC"); }), VELLUM_SQLPARSE);
    // A parameter count of -4 cannot be valid, so the reply is refused as damaged although its
    // result code is 0.
    f.server.Reply(remote::REQUEST_PREPARESTMT, 0, {U8(skUpdate), U8(0), U8(0), U8(0), I32(-4)});
    EXPECT_EQ(CodeOf([&] { f.statement->Prepare("UPDATE T SET A = 1"); }), VELLUM_UNCOMPRESS) << "a negative count";
}

}  // namespace
