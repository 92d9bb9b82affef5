#pragma once
// A remote session against the scripted server, with its trace lines collected.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "tests/support/ScriptedServer.h"

namespace remotetest {

using namespace testsupport;

struct RemoteFixture {
    explicit RemoteFixture(bool uncompressed = true)
    {
        session = std::make_unique<vellum::TDataSession>();
        session->SetRemote(true);
        session->RemotePort = server.Port();
        session->SetUncompressed(uncompressed);
        session->SetTransportFactory(ShortWaits());
        session->RemoteTrace = true;
        session->SetTraceHandler(this, &Collect);
    }
    static void Collect(void* owner, std::string_view line) { static_cast<RemoteFixture*>(owner)->trace.emplace_back(line); }

    // Connects against a server that accepts (session id 77, the given version).
    void Connect(std::int64_t version = 33000)
    {
        server.AcceptConnect(77, version);
        session->Connect();
    }
    // One request with the given items through the session's call.
    void Call(std::uint16_t code, const std::vector<Bytes>& items = {})
    {
        session->SetRequestCode(code);
        session->BeginRequest();
        for (const Bytes& item : items) session->AddRequestItem(item.data(), static_cast<std::uint32_t>(item.size()));
        session->EndRequest();
        session->RemoteCall();
    }

    ScriptedServer server;
    std::unique_ptr<vellum::TDataSession> session;
    std::vector<std::string> trace;
};

// A session logged in (as "anna") against the scripted server.
struct LoggedIn : RemoteFixture {
    explicit LoggedIn(std::int64_t version = 33000)
    {
        session->RemoteUser = "anna";
        session->RemotePassword = "pw";
        Connect(version);
        server.Reply(1, 0);  // REQUEST_LOGIN
        session->Login();
    }
    // Opens the database "Sales" as server handle 41.
    vellum::TDataDirectory* OpenSales()
    {
        server.Reply(5, 0, {I32(41)});  // REQUEST_OPENDATADIR
        return session->OpenDataDirectory("Sales", "");
    }
    std::vector<std::uint16_t> Codes(int atLeast = 0) { return server.FrameCodes(atLeast); }
};

// The engine code a call raises (0 when it raises none).
template <class F>
vellum::EngineCode CodeOf(F f)
{
    try {
        f();
    } catch (const vellum::EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

}  // namespace remotetest
