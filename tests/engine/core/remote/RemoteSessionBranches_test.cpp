// The remote branches of the session and its directories against the scripted server:
// parameters, table passwords, opening and closing databases, table names and tests, and
// transactions.
#include <gtest/gtest.h>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/session/DataDirectory.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Drives session and directory calls against a scripted server and compares the frames that arrive
// with the requests expected. A reply is queued before the call that will use it, so script order
// and call order have to agree. Logging in takes frames 0 (code 82) and 1 (code 1), so a test's
// own requests start at frame 2. Opening Sales takes that frame and yields handle 41, which later
// directory requests carry as their first item. Checking the whole code list at the end of a test
// also proves which calls sent nothing.
TEST(RemoteSessionBranches, ParametersAreSentOnlyWhenChangedWhileLoggedIn)
{
    LoggedIn f;
    f.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    f.session->SetLockRetryCount(3);
    f.session->SetLockRetryCount(3);  // unchanged: nothing
    f.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    f.session->SetLockProtocol(lpOptimistic);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 3, 3}));
    // Frame 2 left before the protocol changed, so it shows the new retry count 3 beside otherwise
    // unchanged values.
    EXPECT_EQ(f.server.FrameItems(2), (std::vector<Bytes>{U8(0), U8(0), U8(3), U16(100), U8(0), U16(20)}));

    // A server without a version knows no lock protocol: its change sends nothing.
    LoggedIn old(0);
    old.session->SetLockProtocol(lpOptimistic);
    old.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    old.session->SetProgressSteps(7);
    EXPECT_EQ(old.Codes(), (std::vector<std::uint16_t>{82, 1, 3}));
    // Five items instead of six: the byte between U16(100) and the progress steps is left out for
    // a server without a version. The retry count is the untouched 15 and the steps are the 7 just
    // set.
    EXPECT_EQ(old.server.FrameItems(2), (std::vector<Bytes>{U8(0), U8(0), U8(15), U16(100), U16(7)}));

    // Not logged in: stored only.
    RemoteFixture idle;
    idle.session->SetLockWaitTime(300);
    EXPECT_EQ(idle.session->GetLockWaitTime(), 300);
    EXPECT_EQ(idle.server.FrameCount(), 0);
}

// A password travels as the single string item of its request, and an error code in the reply
// comes back to the caller as an exception.
TEST(RemoteSessionBranches, PasswordsAreRequestsAndTheirErrorsRaise)
{
    LoggedIn f;
    f.server.Reply(remote::REQUEST_ADDPASSWORD, 0);
    f.session->AddPassword("Tab-Secret");
    f.server.Reply(remote::REQUEST_DELPASSWORD, 0);
    f.session->RemovePassword("Tab-Secret");
    f.server.Reply(remote::REQUEST_DELALLPASSWORDS, 0);
    f.session->RemoveAllPasswords();
    // The refused request still reaches the server, which is why code 7 ends the list below a
    // second time.
    f.server.Reply(remote::REQUEST_ADDPASSWORD, VELLUM_REMOTENOLOGIN);
    EXPECT_EQ(CodeOf([&] { f.session->AddPassword("x"); }), VELLUM_REMOTENOLOGIN);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 7, 8, 9, 7}));
    EXPECT_EQ(f.server.FrameItems(2), (std::vector<Bytes>{Str("Tab-Secret")}));
    EXPECT_EQ(f.server.FrameItems(3), (std::vector<Bytes>{Str("Tab-Secret")}));
    EXPECT_TRUE(f.server.FrameItems(4).empty());
    EXPECT_EQ(f.session->PasswordCount(), 0u) << "a remote session keeps no list";
    const remote::TRequestFrame& buffer = f.session->GetRequestBuffer();
    // Built from pointer and length, because the frame is binary and a zero byte would otherwise
    // end the text before the search had covered it.
    const std::string bytes(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
    EXPECT_EQ(bytes.find("Tab-Secret"), std::string::npos);
}

// One directory object serves all opens of a name and counts its uses; the server hears of the
// first open and the last close.
TEST(RemoteSessionBranches, DatabasesAreSharedByNameAndClosedOnTheServer)
{
    LoggedIn f;
    TDataDirectory* sales = f.OpenSales();
    EXPECT_EQ(f.server.FrameItems(2), (std::vector<Bytes>{Str("Sales")}));
    EXPECT_EQ(sales->GetServerHandle(), 41);
    EXPECT_TRUE(sales->GetPath().empty());
    EXPECT_EQ(sales->GetDatabaseName(), "Sales");
    EXPECT_EQ(f.session->OpenDataDirectory(" sales ", "/ignored/"), sales) << "found by name, no request";
    EXPECT_EQ(sales->UseCount(), 2);
    // With true as the third argument the directory is made without a request, so its server
    // handle stays 0 and the code list has a single 5.
    TDataDirectory* quiet = f.session->OpenDataDirectory("Quiet", "", true);
    EXPECT_EQ(quiet->GetServerHandle(), 0);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5}));

    // The use count goes from 2 to 1, so Sales stays beside Quiet and no close request leaves.
    f.session->CloseDataDirectory(sales);
    EXPECT_EQ(f.session->DirectoryCount(), 2u);
    // The last close asks the server; its error is swallowed and the directory goes.
    f.server.Reply(remote::REQUEST_CLOSEDATADIR, VELLUM_REMOTENODB);
    f.session->CloseDataDirectory(sales);
    // The true here closes without a request, matching how Quiet was opened; a second code 6 would
    // have no scripted reply.
    f.session->CloseDataDirectory(quiet, true);
    EXPECT_EQ(f.session->DirectoryCount(), 0u);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 6}));
    EXPECT_EQ(f.server.FrameItems(3), (std::vector<Bytes>{I32(41)}));

    // A refused open creates nothing.
    f.server.Reply(remote::REQUEST_OPENDATADIR, VELLUM_REMOTENODB);
    EXPECT_EQ(CodeOf([&] { f.session->OpenDataDirectory("Nope", ""); }), VELLUM_REMOTENODB);
    EXPECT_EQ(f.session->DirectoryCount(), 0u);
}

// A list reply is a count followed by that many strings. A table test sends handle, name and flag,
// and is answered with one byte.
TEST(RemoteSessionBranches, TableNamesAndTests)
{
    LoggedIn f;
    TDataDirectory* sales = f.OpenSales();
    // The old entry shows that the list is replaced, not appended to.
    std::vector<std::string> names{"stale"};
    f.server.Reply(remote::REQUEST_GETTABLENAMES, 0, {I32(2), Str("Orders"), Str("Items")});
    sales->GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Orders", "Items"}));
    EXPECT_EQ(f.server.FrameItems(3), (std::vector<Bytes>{I32(41)}));

    f.server.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(1)});
    EXPECT_TRUE(sales->TableExists("Orders", true));
    EXPECT_EQ(f.server.FrameItems(4), (std::vector<Bytes>{I32(41), Str("Orders"), U8(1)}));
    f.server.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(0)});
    EXPECT_FALSE(sales->TableExists("Gone", false));

    // Malformed lists end in 15002, the names asked for empty or partial but never past the reply.
    struct Case {
        const char* what;
        std::vector<Bytes> items;
    } cases[] = {
        {"a count above the names sent", {I32(1000000), Str("Orders")}},
        {"a negative count", {I32(-1)}},
        {"a 300-byte name", {I32(1), Bytes(300, 'n')}},
        {"a 2-byte count", {U16(1), Str("Orders")}},
    };
    // The same vector is reused, so a malformed reply also meets a list that already holds names.
    // The million in the first row must end the read at the one string sent, and the 2-byte count
    // is refused although its value, 1, would fit.
    for (const Case& c : cases) {
        f.server.Reply(remote::REQUEST_GETTABLENAMES, 0, c.items);
        EXPECT_EQ(CodeOf([&] { sales->GetTableNames(names); }), VELLUM_UNCOMPRESS) << c.what;
    }
}

// StartTransaction and RollbackTransaction take a flag that chooses between changing the local
// state alone (true) and asking the server (false); in CommitTransaction the last argument has
// that part.
TEST(RemoteSessionBranches, TransactionsAreMirroredOrRequested)
{
    LoggedIn f;
    TDataDirectory* sales = f.OpenSales();
    f.server.Reply(remote::REQUEST_STARTTXN, 0);
    sales->StartTransaction(false);
    EXPECT_TRUE(sales->InTransaction());
    f.server.Reply(remote::REQUEST_COMMITTXN, 0);
    sales->CommitTransaction(true, true, false);
    EXPECT_FALSE(sales->InTransaction());
    // Frame 3 was the start, so the commit is frame 4. It carries the handle and the first two
    // arguments; the third is not sent.
    EXPECT_EQ(f.server.FrameItems(4), (std::vector<Bytes>{I32(41), U8(1), U8(1)}));

    // The SQL engine's mirror sends nothing.
    sales->StartTransaction(true);
    sales->RollbackTransaction(true);

    // A refused start leaves the directory out of the transaction; a failing commit or
    // rollback still ends it.
    f.server.Reply(remote::REQUEST_STARTTXN, VELLUM_REMOTENODB);
    EXPECT_EQ(CodeOf([&] { sales->StartTransaction(false); }), VELLUM_REMOTENODB);
    EXPECT_FALSE(sales->InTransaction());
    // A mirrored start puts the directory in a transaction without needing a reply, which sets up
    // the failing commit.
    sales->StartTransaction(true);
    f.server.Reply(remote::REQUEST_COMMITTXN, VELLUM_REMOTENODB);
    EXPECT_EQ(CodeOf([&] { sales->CommitTransaction(false, false, false); }), VELLUM_REMOTENODB);
    EXPECT_FALSE(sales->InTransaction());
    sales->StartTransaction(true);
    f.server.Reply(remote::REQUEST_ROLLBACKTXN, VELLUM_REMOTENODB);
    EXPECT_EQ(CodeOf([&] { sales->RollbackTransaction(false); }), VELLUM_REMOTENODB);
    EXPECT_FALSE(sales->InTransaction());
    // After the open (5) come the accepted start and commit (11, 12), the refused start (11), the
    // failing commit (12) and the failing rollback (13). The three mirrored starts and the
    // mirrored rollback leave no code.
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 11, 12, 11, 12, 13}));
}

}  // namespace
