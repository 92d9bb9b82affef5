// The session component's remote road against the scripted server: activation connects,
// logs in through the bridge and sends the parameters; databases open on the server;
// deactivation logs out; the trace reaches OnRemoteTrace.
#include <gtest/gtest.h>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/RemoteLoginDialog.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/win/Exceptions.h"
#include "tests/engine/components/ComponentTestSupport.h"
#include "tests/support/ScriptedServer.h"

using namespace componenttest;
using namespace testsupport;

namespace {

class RemoteSessionComponent : public ComponentTest {
protected:
    // Returns the session inactive, so that a test can still change connection settings and script
    // the server before it activates.
    TVellumSession* Remote(ScriptedServer& server)
    {
        auto* s = CreateComponent<TVellumSession>(root.get());
        s->SetSessionName("Far");
        s->SetSessionType(stRemote);
        s->SetRemotePort(static_cast<std::int32_t>(server.Port()));
        return s;
    }
};

// The server's steps are scripted ahead of the call that needs them, since SetActive and
// OpenDatabase wait for the answers before they return.
TEST_F(RemoteSessionComponent, ActivationLogsInThroughTheBridgeAndDeactivationLogsOut)
{
    ScriptedServer server;
    TVellumSession* s = Remote(server);
    s->SetRemoteType(rtInternet);
    s->SetRemoteTrace(true);
    s->SetLockRetryCount(4);
    std::vector<std::string> lines;
    s->OnRemoteTrace = [&](TVellumSession&, const std::string& line) { lines.push_back(line); };
    int asked = 0;
    s->OnRemoteLogin = [&](TVellumSession&, std::string& user, std::string& password, bool& go) {
        ++asked;
        // The flag arrives as true, so a handler that just fills in the credentials lets the login
        // go on.
        EXPECT_TRUE(go);
        user = "carla";
        password = "Bridge-Secret";
    };
    server.AcceptConnect();
    server.Reply(remote::REQUEST_LOGIN, 0);
    server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    s->SetActive(true);
    EXPECT_TRUE(s->Active());
    EXPECT_EQ(asked, 1);
    TDataSession* engine = s->EngineSession();
    EXPECT_TRUE(engine->IsLoggedIn());
    EXPECT_FALSE(engine->GetUncompressed()) << "rtInternet compresses";
    // Frame 0 is the connect, so the login is frame 1 and the session parameters are frame 2,
    // whose third item is the lock retry count of 4.
    EXPECT_EQ(server.FrameItems(1), (std::vector<Bytes>{Str("carla"), Str("Bridge-Secret")}));
    EXPECT_EQ(server.FrameItems(2)[2], U8(4));

    // A database of the session names a database of the server.
    server.Reply(remote::REQUEST_OPENDATADIR, 0, {I32(9)});
    TVellumDatabase* db = s->OpenDatabase("Claims", nullptr);
    EXPECT_EQ(db->RemoteDatabase(), "Claims");
    // The 9 is the handle the server sent in its reply to the open request.
    EXPECT_EQ(db->Handle()->GetServerHandle(), 9);
    server.Reply(remote::REQUEST_CLOSEDATADIR, 0);
    server.Step(remote::REQUEST_LOGOUT, "silent");
    s->SetActive(false);
    // Six frames in the order of the script: connect, login, parameters, open, close, logout.
    // Deactivation closes the database before it logs out.
    EXPECT_EQ(server.FrameCodes(6), (std::vector<std::uint16_t>{82, 1, 3, 5, 6, 2}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Connection to port ", 0), 0u) << lines[0];
    for (const std::string& line : lines) EXPECT_EQ(line.find("Bridge-Secret"), std::string::npos) << line;
}

TEST_F(RemoteSessionComponent, WithoutAHandlerTheLoginDialogAnswersCancel)
{
    ScriptedServer server;
    TVellumSession* s = Remote(server);
    server.AcceptConnect();
    // Cancel ends activation with EAbort before any login is sent, so the script needs no more
    // than the connect.
    EXPECT_THROW(s->SetActive(true), platform::EAbort);
    EXPECT_FALSE(s->Active());

    // An installed dialog edits the credentials.
    ScriptedServer second;
    TVellumSession* t = CreateComponent<TVellumSession>(root.get());
    t->SetSessionName("Near");
    t->SetSessionType(stRemote);
    t->SetRemotePort(static_cast<std::int32_t>(second.Port()));
    // The dialog is shared by all sessions, so the former one is kept and put back once the login
    // is done; otherwise later tests would log in as dora.
    TRemoteLoginDialog old = SetRemoteLoginDialog([](TVellumSession&, std::string& user, std::string& password) {
        user = "dora";
        password = "pw";
        return true;
    });
    second.AcceptConnect();
    second.Reply(remote::REQUEST_LOGIN, 0);
    second.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    t->SetActive(true);
    SetRemoteLoginDialog(old);
    EXPECT_EQ(second.FrameItems(1), (std::vector<Bytes>{Str("dora"), Str("pw")}));
    second.Step(remote::REQUEST_LOGOUT, "silent");
    t->SetActive(false);
}

}  // namespace
