// The session-level exchanges against the scripted server: connect, login, reconnect and
// resend, server errors with their context, logout, the trace and the secrets.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/remote/RemoteProtocol.h"
#include "platform/win/Exceptions.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"

namespace {

using namespace remotetest;
using namespace vellum;

// The line as the pattern has it, each "#" standing for a run of digits.
bool MatchesLine(const std::string& line, const std::string& pattern)
{
    // i walks the line while the loop walks the pattern. For "in # msecs" against "in 12 msecs",
    // the mark takes both digits and i then stands on the blank. A run is taken whole, so a
    // pattern with a digit right after "#" can never match.
    std::size_t i = 0;
    for (char p : pattern) {
        if (p == '#') {
            const std::size_t start = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            // At least one digit is required, so a line with its time missing does not match.
            if (i == start) return false;
        } else if (i >= line.size() || line[i++] != p) {
            return false;
        }
    }
    // Text left over after the pattern has ended makes the match fail.
    return i == line.size();
}

std::string ContextOf(const EVellumEngineError& e)
{
    // Each item is followed by a bar, empty ones too, so a missing value shows as two bars in a
    // row and positions stay comparable.
    std::string all;
    for (const ShortString& item : e.ErrorContext) all += item.Str() + "|";
    return all;
}

// Opens the scripted server's port whatever the target, and keeps the target it was given.
class RedirectTransport : public ShortWaitTransport {
public:
    RedirectTransport(std::uint32_t port, platform::win::TConnectTarget& seen) : ShortWaitTransport(150), port_(port), seen_(seen) {}
    bool Open(const platform::win::TConnectTarget& target) override
    {
        // Recorded before the replacement, so a test sees what the session asked for. The
        // replacement has just an address and a port, which keeps names such as "dbhost" from
        // being looked up.
        seen_ = target;
        platform::win::TConnectTarget local;
        local.Address = "127.0.0.1";
        local.Port = port_;
        return ShortWaitTransport::Open(local);
    }

private:
    std::uint32_t port_;
    // Held by reference, so the test's variable has to outlive the transport.
    platform::win::TConnectTarget& seen_;
};

// A service name is traced in preference to the port, and a host name in preference to the
// address. The four rows are the combinations of both being set or empty.
TEST(RemoteSession, ConnectTracesItsTargetInFourForms)
{
    struct Case {
        const char* host;
        const char* service;
        std::string pattern;
    } cases[] = {
        {"dbhost", "vellumsvc", "Connection to service vellumsvc at host dbhost completed in # msecs"},
        {"dbhost", "", "Connection to port 4711 at host dbhost completed in # msecs"},
        {"", "vellumsvc", "Connection to service vellumsvc at host 10.1.2.3 completed in # msecs"},
        {"", "", "Connection to port 4711 at host 10.1.2.3 completed in # msecs"},
    };
    for (const Case& c : cases) {
        RemoteFixture f;
        platform::win::TConnectTarget seen;
        const std::uint32_t port = f.server.Port();
        // The factory has to be in place before Connect. It copies the port but refers to seen,
        // which the transport fills in.
        f.session->SetTransportFactory([port, &seen]() { return std::make_unique<RedirectTransport>(port, seen); });
        f.session->RemoteHost = c.host;
        f.session->RemoteAddress = "10.1.2.3";
        f.session->RemotePort = 4711;
        f.session->RemoteService = c.service;
        f.Connect();
        EXPECT_EQ(seen.Host, c.host);
        EXPECT_EQ(seen.Service, c.service);
        // The port is passed on even when a service is named; the choice between them is left to
        // the transport.
        EXPECT_EQ(seen.Port, 4711u);
        ASSERT_GE(f.trace.size(), 1u);
        EXPECT_TRUE(MatchesLine(f.trace[0], c.pattern)) << f.trace[0];
        // Without a host the address serves as the server's name, as it does in the trace line.
        EXPECT_EQ(f.session->GetServerName(), *c.host ? c.host : "10.1.2.3");
    }
}

// A failure to connect raises with the server's name in the context and leaves the session
// disconnected, whether no connection is made or the server turns down the first request.
TEST(RemoteSession, ConnectFailuresRaiseWithTheServerName)
{
    {
        RemoteFixture f;
        // The top-level domain "invalid" is reserved and never resolves, so this fails without
        // depending on any real host.
        f.session->RemoteHost = "no-such-host.invalid";
        try {
            f.session->Connect();
            FAIL() << "connected";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_REMOTECONNECT);
            EXPECT_EQ(e.ErrorContext[CtxServer], "no-such-host.invalid");
        }
        EXPECT_FALSE(f.session->IsConnected());
    }
    {
        // The server refuses the connect parameters.
        RemoteFixture f;
        // Here the connection itself succeeds and the refusal comes as a reply code, so the
        // session has to give up a connection that is already open.
        f.server.Reply(remote::REQUEST_CONNECTPARAMS, VELLUM_REMOTEMAXCONNECT);
        try {
            f.session->Connect();
            FAIL() << "connected";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_REMOTEMAXCONNECT);
            EXPECT_EQ(e.ErrorContext[CtxServer], "127.0.0.1");
        }
        EXPECT_FALSE(f.session->IsConnected());
    }
}

TEST(RemoteSession, ConnectOverLoopbackReadsIdAndVersion)
{
    RemoteFixture f;
    f.session->SetTransportFactory({});  // the plain client socket
    f.session->RemoteTimeout = 1;
    f.Connect(31100);
    EXPECT_TRUE(f.session->IsConnected());
    EXPECT_EQ(f.session->GetSessionId(), 77);
    EXPECT_EQ(f.session->GetServerVersion(), 31100);
    // 31100 lies between the two versions asked for, so one call covers each answer.
    EXPECT_TRUE(f.session->ServerVersionAtLeast(30800));
    EXPECT_FALSE(f.session->ServerVersionAtLeast(32800));
    f.session->Disconnect();
    EXPECT_FALSE(f.session->IsConnected());
}

// A login handler that counts its calls and can decline one of them. It is static because the
// session is given a function and an owner pointer, from which the object is recovered.
struct LoginScript {
    int calls = 0;
    int answerFalseAt = -1;
    static bool Ask(void* owner, ShortString& user, ShortString& password)
    {
        auto* self = static_cast<LoginScript*>(owner);
        // The number compared is the one before the increment, so answerFalseAt = 1 declines the
        // second call, and -1 declines none. A declined call is counted too, hence the 2 handler
        // calls in that row.
        if (self->calls++ == self->answerFalseAt) return false;
        user = "anna";
        // The counter has already moved on: the first call answers "Pw-1", the second "Pw-2".
        password = "Pw-" + std::to_string(self->calls);
        return true;
    }
};

// Each row scripts the replies to the login requests and states how Login ends: by returning 0,
// with an engine error or with an abort. Three invalid logins are the limit with a handler;
// without one, the first invalid login ends it.
TEST(RemoteSession, LoginOutcomes)
{
    // The enumerator LoggedIn hides the fixture type of that name within this test, so the rows
    // use RemoteFixture.
    enum Expect { LoggedIn, Raises, Aborts };
    struct Case {
        const char* what;
        bool storedCredentials;
        bool handler;
        int answerFalseAt;
        std::vector<std::uint16_t> results;
        Expect expect;
        EngineCode code;
        // An invalid login raises with an empty user, even where "boris" was stored; the other
        // error code keeps the user in its context.
        const char* contextUser;
        int loginFrames;
        int handlerCalls;
    } cases[] = {
        {"success", true, false, -1, {0}, LoggedIn, 0, "", 1, 0},
        {"asked, then success", false, true, -1, {0}, LoggedIn, 0, "", 1, 1},
        {"three invalid logins", false, true, -1, {11287, 11287, 11287}, Raises, VELLUM_REMOTEINVLOGIN, "", 3, 3},
        {"handler answers false", false, true, 1, {11287}, Aborts, 0, "", 1, 2},
        {"no handler after one invalid login", true, false, -1, {11287}, Raises, VELLUM_REMOTEINVLOGIN, "", 1, 0},
        {"no handler, no credentials", false, false, -1, {}, Raises, VELLUM_REMOTEINVLOGIN, "", 0, 0},
        {"another code", true, false, -1, {VELLUM_REMOTENOTAUTH}, Raises, VELLUM_REMOTENOTAUTH, "boris", 1, 0},
    };
    for (const Case& c : cases) {
        RemoteFixture f;
        LoginScript script;
        script.answerFalseAt = c.answerFalseAt;
        if (c.handler) f.session->SetLoginHandler(&script, &LoginScript::Ask);
        if (c.storedCredentials) {
            f.session->RemoteUser = "boris";
            f.session->RemotePassword = "Stored-Pw";
        }
        f.Connect();
        // All replies are queued up front, because the repeated requests are sent inside the one
        // Login call below.
        for (std::uint16_t r : c.results) f.server.Reply(remote::REQUEST_LOGIN, r);
        Expect outcome = LoggedIn;
        EngineCode code = 0;
        std::string user;
        try {
            EXPECT_EQ(f.session->Login(), 0);
        } catch (const EVellumEngineError& e) {
            outcome = Raises;
            code = e.ErrorCode;
            user = e.ErrorContext[CtxUser].Str();
            EXPECT_EQ(e.ErrorContext[CtxServer], "127.0.0.1") << c.what;
        } catch (const platform::EAbort&) {
            outcome = Aborts;
        }
        EXPECT_EQ(outcome, c.expect) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(user, c.contextUser) << c.what;
        EXPECT_EQ(f.session->IsLoggedIn(), c.expect == LoggedIn) << c.what;
        // A login that fails in any of these ways also drops the connection, so connected and
        // logged in are expected to agree.
        EXPECT_EQ(f.session->IsConnected(), c.expect == LoggedIn) << c.what;
        const auto codes = f.server.FrameCodes();
        // The row without handler and credentials expects 0 here: the error is raised before
        // anything is sent.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), remote::REQUEST_LOGIN), c.loginFrames) << c.what;
        EXPECT_EQ(script.calls, c.handlerCalls) << c.what;
    }
}

TEST(RemoteSession, LoginSendsUserAndPasswordThenTheParametersFollow)
{
    RemoteFixture f;
    f.session->RemoteUser = "boris";
    f.session->RemotePassword = "Stored-Pw";
    f.Connect();
    f.server.Reply(remote::REQUEST_LOGIN, 0);
    f.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    f.session->Login();
    f.session->SendSessionParams();
    EXPECT_EQ(f.server.FrameItems(1), (std::vector<Bytes>{Str("boris"), Str("Stored-Pw")}));
    EXPECT_EQ(f.server.FrameCodes(), (std::vector<std::uint16_t>{82, 1, 3}));
}

// A server error is an answer, not a lost connection: the call returns, CheckReplyError raises,
// and the session stays connected.
TEST(RemoteSession, ServerErrorsRaiseWithTheirContextAndAreNotResent)
{
    RemoteFixture f;
    f.Connect();
    const std::string longText(400, 'T');
    // The reply brings six strings. The client puts its own name for the server in front, making
    // seven context items, and the 400 letters are cut to the 255 a ShortString can hold.
    f.server.Reply(remote::REQUEST_OPENDATADIR, VELLUM_REMOTENODB,
                   {Str("anna"), Str("Sales"), Str("Orders"), Str("Total"), Str("ByDate"), Str(longText)});
    f.Call(remote::REQUEST_OPENDATADIR, {Str("Sales")});
    try {
        f.session->CheckReplyError();
        FAIL() << "no error";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_REMOTENODB);
        EXPECT_EQ(ContextOf(e), "127.0.0.1|anna|Sales|Orders|Total|ByDate|" + std::string(255, 'T') + "|");
    }
    EXPECT_EQ(f.server.FrameCount(), 2) << "not resent";
    EXPECT_TRUE(f.session->IsConnected());
}

// A dropped call costs one reconnect and one resend. If the resend is dropped as well, the error
// goes to the caller, which prevents an endless loop.
TEST(RemoteSession, ADropReconnectsOnceAndResendsTheSameBytes)
{
    RemoteFixture f;
    f.Connect();
    const std::vector<Bytes> items = {I32(5), Str("Orders")};
    // The server takes the request and closes without answering, so the client finds out while
    // waiting for the reply.
    f.server.Step(remote::REQUEST_TABLEEXISTS, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(1)});
    f.Call(remote::REQUEST_TABLEEXISTS, items);
    EXPECT_EQ(f.server.FrameCodes(), (std::vector<std::uint16_t>{82, 46, 0, 46}));
    // The reconnect names the session by the id 77 received at connect, so the new connection
    // continues the old session.
    EXPECT_EQ(f.server.FrameItems(2)[1], I32(77));
    // Frame 1 is the request that was lost and frame 3 its repeat; the reconnect between them must
    // not have altered it.
    EXPECT_EQ(f.server.FrameBytes(3), f.server.FrameBytes(1));
    EXPECT_EQ(f.session->GetReplyBuffer().ReadU8(), 1);
    EXPECT_EQ(f.server.Connections(), 2);

    // A second drop after the reconnect passes on.
    f.server.Step(remote::REQUEST_TABLEEXISTS, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Step(remote::REQUEST_TABLEEXISTS, "close");
    EXPECT_EQ(CodeOf([&] { f.Call(remote::REQUEST_TABLEEXISTS, items); }), VELLUM_REMOTECOMMLOST);
    // The codes add up over the test: the last three are the second call, its reconnect (0) and
    // the one resend.
    EXPECT_EQ(f.server.FrameCodes(), (std::vector<std::uint16_t>{82, 46, 0, 46, 46, 0, 46}));
    EXPECT_FALSE(f.session->IsConnected());

    // The next call reconnects.
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_TABLEEXISTS, 0);
    f.session->EnsureConnected();
    f.Call(remote::REQUEST_TABLEEXISTS, items);
    EXPECT_TRUE(f.session->IsConnected());
}

// The caller gets the code of the refused reconnect instead of VELLUM_REMOTECOMMLOST, and the list
// ends with the reconnect (0), so the request was not repeated.
TEST(RemoteSession, AFailedReconnectRaisesItsCode)
{
    RemoteFixture f;
    f.Connect();
    f.server.Step(remote::REQUEST_TABLEEXISTS, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, VELLUM_REMOTENOLOGIN);
    EXPECT_EQ(CodeOf([&] { f.Call(remote::REQUEST_TABLEEXISTS); }), VELLUM_REMOTENOLOGIN);
    EXPECT_FALSE(f.session->IsConnected());
    EXPECT_EQ(f.server.FrameCodes(), (std::vector<std::uint16_t>{82, 46, 0}));
}

// EnsureConnected may run between two items of a request. The reconnect sends a request of its own
// meanwhile, and the half-built one has to survive it.
TEST(RemoteSession, ReconnectKeepsTheRequestBeingBuilt)
{
    RemoteFixture f;
    f.Connect();
    f.session->Disconnect();
    f.session->SetRequestCode(remote::REQUEST_GETTABLENAMES);
    f.session->BeginRequest();
    f.session->AddRequestItem("ABC", 3);
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.session->EnsureConnected();
    f.session->AddRequestItem("DE", 2);
    f.session->EndRequest();
    f.server.Reply(remote::REQUEST_GETTABLENAMES, 0);
    f.session->RemoteCall();
    // Frame 0 is the connect and frame 1 the reconnect. Frame 2 holds the item added before the
    // reconnect as well as the one added after it.
    EXPECT_EQ(f.server.FrameItems(2), (std::vector<Bytes>{Str("ABC"), Str("DE")}));
}

TEST(RemoteSession, LogoutSendsWithoutReadingAndDisconnects)
{
    RemoteFixture f;
    f.session->RemoteUser = "boris";
    f.session->RemotePassword = "Stored-Pw";
    f.Connect();
    f.server.Reply(remote::REQUEST_LOGIN, 0);
    f.session->Login();
    // The server takes the logout without answering; a client that waited for a reply would not
    // get one.
    f.server.Step(remote::REQUEST_LOGOUT, "silent");
    f.session->Logout();
    EXPECT_FALSE(f.session->IsLoggedIn());
    EXPECT_FALSE(f.session->IsConnected());
    // Logout does not wait for the server, so the number of frames expected is passed here, unlike
    // after calls that end with a reply.
    EXPECT_EQ(f.server.FrameCodes(3), (std::vector<std::uint16_t>{82, 1, 2}));
    EXPECT_TRUE(f.server.FrameItems(2).empty());
    f.session->Logout();  // nothing when not connected
    EXPECT_EQ(f.server.FrameCount(), 3);
}

// A transport whose writes fail once armed (a connection that died unseen).
class DyingTransport : public ShortWaitTransport {
public:
    explicit DyingTransport(bool& armed) : ShortWaitTransport(150), armed_(armed) {}
    std::ptrdiff_t Write(const void* buffer, std::size_t n) override
    {
        if (armed_) {
            // Cleared on the first failure. The flag is shared by all transports of the factory,
            // so the one made for the reconnect can write.
            armed_ = false;
            Close();
            return -1;
        }
        return ShortWaitTransport::Write(buffer, n);
    }

private:
    bool& armed_;
};

// A logout whose write fails is repeated after one reconnect, so that the server still learns of
// it.
TEST(RemoteSession, LogoutReconnectsOnceWhenItsSendFails)
{
    RemoteFixture f;
    bool armed = false;
    f.session->SetTransportFactory([&armed]() { return std::make_unique<DyingTransport>(armed); });
    f.session->RemoteUser = "boris";
    f.session->RemotePassword = "Stored-Pw";
    f.Connect();
    f.server.Reply(remote::REQUEST_LOGIN, 0);
    f.session->Login();
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Step(remote::REQUEST_LOGOUT, "silent");
    // Armed after the login, so that the failing write is the logout's and not one of the connect
    // or login.
    armed = true;
    f.session->Logout();
    EXPECT_FALSE(f.session->IsConnected());
    EXPECT_FALSE(f.session->IsLoggedIn());
    // The first logout never left the client, so code 2 appears once, after the reconnect.
    EXPECT_EQ(f.server.FrameCodes(4), (std::vector<std::uint16_t>{82, 1, 0, 2}));
}

TEST(RemoteSession, TheFirstWaitOutlastsTheTimeout)
{
    RemoteFixture f;  // waits cut to 150 ms
    f.Connect();
    // The reply comes after 400 ms, well beyond a single 150 ms wait. The frame count of 2 shows
    // that the delay was not taken for a drop, which would have added a reconnect and a resend.
    f.server.Late(remote::REQUEST_GETDBNAMES, 400, 0);
    f.Call(remote::REQUEST_GETDBNAMES);
    EXPECT_EQ(f.session->GetReplyCode(), 0);
    EXPECT_EQ(f.server.FrameCount(), 2);
}

// A call traces one line for the request and one for the reply. Codes with a known name are traced
// by name, others, such as 118 and 12345, as numbers.
TEST(RemoteSession, TraceLinesPerCall)
{
    RemoteFixture f;
    f.Connect();
    // Drops the lines of the connect, so that the trace and the patterns line up from index 0.
    f.trace.clear();
    f.server.Reply(remote::REQUEST_GETDBNAMES, 0, {I32(0)});
    f.server.Reply(118, 12345);
    f.server.Reply(remote::REQUEST_GETDBNAMES, VELLUM_REMOTENODB);
    f.Call(remote::REQUEST_GETDBNAMES);
    f.Call(118);
    f.Call(remote::REQUEST_GETDBNAMES);
    // A frame without items has size 10. The first reply carries one 4-byte item and has size 18,
    // so an item adds 4 bytes beyond its content.
    const std::vector<std::string> patterns = {
        "Send request - Code: REQUEST_GETDBNAMES Size: 10 Total Time: # msecs",
        "Receive reply - Code: VELLUM_NONE Size: 18 Total Time: # msecs",
        "Send request - Code: 118 Size: 10 Total Time: # msecs",
        "Receive reply - Code: 12345 Size: 10 Total Time: # msecs",
        "Send request - Code: REQUEST_GETDBNAMES Size: 10 Total Time: # msecs",
        "Receive reply - Code: VELLUM_REMOTENODB Size: 10 Total Time: # msecs",
    };
    // Stops the test on a mismatch, because the loop below indexes the trace by the patterns'
    // count.
    ASSERT_EQ(f.trace.size(), patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i)
        EXPECT_TRUE(MatchesLine(f.trace[i], patterns[i])) << f.trace[i];

    // A reconnect traces its own line; a raising trace handler changes nothing.
    f.session->Disconnect();
    f.trace.clear();
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.session->EnsureConnected();
    ASSERT_EQ(f.trace.size(), 3u);
    EXPECT_TRUE(MatchesLine(f.trace[0], "Re-connection to port # at host 127.0.0.1 completed in # msecs"));
    f.session->SetTraceHandler(nullptr, [](void*, std::string_view) { throw std::runtime_error("trace"); });
    f.server.Reply(remote::REQUEST_GETDBNAMES, 0);
    f.Call(remote::REQUEST_GETDBNAMES);
    EXPECT_EQ(f.session->GetReplyCode(), 0);
    // Trace off: no lines.
    f.session->SetTraceHandler(&f, &RemoteFixture::Collect);
    f.session->RemoteTrace = false;
    f.trace.clear();
    f.server.Reply(remote::REQUEST_GETDBNAMES, 0);
    f.Call(remote::REQUEST_GETDBNAMES);
    EXPECT_TRUE(f.trace.empty());
}

bool Holds(const std::string& text, const std::string& secret)
{
    return text.find(secret) != std::string::npos;
}

// Gathers the text the session gives out (trace lines, error message and context) and searches it
// for three passwords, with both settings of the fixture's flag.
TEST(RemoteSession, PasswordsLeaveNoTrace)
{
    for (bool uncompressed : {true, false}) {
        RemoteFixture f(uncompressed);
        struct Handler {
            static bool Ask(void*, ShortString& user, ShortString& password)
            {
                user = "anna";
                password = "Second-Secret";
                return true;
            }
        };
        f.session->SetLoginHandler(nullptr, &Handler::Ask);
        f.session->RemoteUser = "anna";
        f.session->RemotePassword = "First-Secret";
        f.Connect();
        // The stored password is refused and the handler's accepted, so both go out in a login
        // request before the trace is searched.
        f.server.Reply(remote::REQUEST_LOGIN, VELLUM_REMOTEINVLOGIN);
        f.server.Reply(remote::REQUEST_LOGIN, 0);
        f.session->Login();
        std::vector<std::string> seen = f.trace;
        f.server.Reply(remote::REQUEST_ADDPASSWORD, VELLUM_INVALIDPASSWORD, {Str(""), Str(""), Str("Orders"), Str(""), Str(""), Str("")});
        f.Call(remote::REQUEST_ADDPASSWORD, {Str("Table-Secret")});
        try {
            f.session->CheckReplyError();
        } catch (const EVellumEngineError& e) {
            seen.push_back(e.what());
            seen.push_back(ContextOf(e));
            seen.push_back(EngineErrorMessage(e.ErrorCode));
        }
        // Adds the lines of the password request. The earlier ones come in a second time, which
        // does not matter to the search.
        seen.insert(seen.end(), f.trace.begin(), f.trace.end());
        for (const std::string& text : seen)
            for (const char* secret : {"First-Secret", "Second-Secret", "Table-Secret"})
                EXPECT_FALSE(Holds(text, secret)) << text;
        const remote::TRequestFrame& buffer = f.session->GetRequestBuffer();
        const std::string bytes(reinterpret_cast<const char*>(buffer.Data()), buffer.Length());
        EXPECT_FALSE(Holds(bytes, "Second-Secret")) << "the login request is wiped after the call";
        // The password that was accepted has replaced the stored "First-Secret" in the session.
        EXPECT_TRUE(f.session->RemotePassword == "Second-Secret");
    }
}

}  // namespace
