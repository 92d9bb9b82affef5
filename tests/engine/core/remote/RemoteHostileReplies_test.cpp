// Replies a broken or hostile server may send: each ends in its engine error, within the
// timeout, without reading or writing out of bounds or allocating what was only announced.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "tests/engine/core/remote/HostileCampaign.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Scripts a server's replies, runs one client operation against them and checks the engine error,
// the connection state and the size of the reply buffer. Header, Concat and Deflated make reply
// bytes that can contradict themselves. The first table sends and receives by hand, so no resend
// takes part; the second goes mostly through whole calls and also compares the frames the server
// received. The later tests separate a broken frame, which costs the connection, from broken items
// in a good frame, which do not. Replies are scripted before the operation that consumes them.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Total and payload length are separate arguments so that a case can make them disagree. A
// consistent header has a total 10 above the payload length, as in 100 and 90; Header(14, 0, 3)
// breaks that rule by one.
Bytes Header(std::uint32_t total, std::uint16_t code, std::uint32_t payload)
{
    return Concat(Concat(LE(total, 4), U16(code)), LE(payload, 4));
}

// Gives the bytes a compressed reply carries after its header, ready to be scripted as a payload
// as they stand or cut short first.
Bytes Deflated(const Bytes& plain)
{
    std::vector<std::uint8_t> packed;
    remote::CompressPayload(plain.data(), plain.size(), packed);
    return packed;
}

TEST(RemoteHostileReplies, EachEndsInItsErrorAndDisconnects)
{
    struct Case {
        const char* what;
        bool uncompressed;
        // Zero leaves the session's own maximum in place.
        std::uint32_t maxMessageSize;
        std::string action;  // "payload" uses bytes as the reply's payload, else a raw kind
        Bytes bytes;
    } cases[] = {
        {"total 0", true, 0, "raw", Header(0, 0, 0)},
        {"total 9", true, 0, "raw", Header(9, 0, 0)},
        {"4 GB announced", true, 0, "rawstall", Header(0xFFFFFFFFu, 0, 0xFFFFFFFFu - 10)},
        {"above the maximum", true, 4096, "rawstall", Header(4097, 0, 4087)},
        {"payload length not total minus 10", true, 0, "raw", Concat(Header(14, 0, 3), I32(0))},
        {"announced more than sent, then silence", true, 0, "rawstall", Concat(Header(1000, 0, 990), Bytes(20, 1))},
        {"half a length, then silence", true, 0, "rawstall", Bytes{20, 0}},
        {"half a header, then silence", true, 0, "rawstall", Bytes{20, 0, 0, 0, 0}},
        {"closed mid-reply", true, 0, "rawclose", Concat(Header(100, 0, 90), Bytes(30, 1))},
        {"closed after reading", true, 0, "close", {}},
        {"bad zlib", false, 0, "payload", Bytes{1, 2, 3, 4, 5, 6}},
        {"zlib stream cut short", false, 0, "payload", [] {
             Bytes b = Deflated(Items({Bytes(5000, 7)}));
             // Half the stream still starts with a valid zlib header, so the failure comes from
             // the missing end and not from the first bytes, as it does in the case above.
             b.resize(b.size() / 2);
             return b;
         }()},
        {"inflation past the maximum", false, 65536, "payload", Deflated(Items({Bytes(200000, 0)}))},
    };
    for (const Case& c : cases) {
        RemoteFixture f(c.uncompressed);
        // The limit covers the inflated size as well as the announced one: 200000 zero bytes
        // deflate to a frame far below 65536, so that case can fail only once inflation passes the
        // maximum.
        if (c.maxMessageSize != 0) f.session->MaxMessageSize = c.maxMessageSize;
        f.Connect();
        if (c.action == "payload") f.server.Payload(remote::REQUEST_GETDBNAMES, 0, c.bytes);
        else if (c.action == "close") f.server.Step(remote::REQUEST_GETDBNAMES, "close");
        else f.server.Raw(remote::REQUEST_GETDBNAMES, c.action, c.bytes);
        f.session->SetRequestCode(remote::REQUEST_GETDBNAMES);
        f.session->BeginRequest();
        f.session->EndRequest();
        // Sending and receiving are called directly, which keeps the resend out of the picture.
        // That is why a server that closes after reading ends in an error here, while the same
        // close under Call in the next table is recovered.
        f.session->SendRequest();
        try {
            f.session->ReceiveReply();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_REMOTECOMMLOST) << c.what;
            EXPECT_EQ(e.ErrorContext[CtxServer], "127.0.0.1") << c.what;
        }
        EXPECT_FALSE(f.session->IsConnected()) << c.what;
        // A reply that announces 4 GB must not make the buffer grow to match; less than 1 MiB may
        // be reserved when the case ends.
        EXPECT_LT(f.session->GetReplyBuffer().Bytes().capacity(), std::size_t(1) << 20) << c.what;
    }
}

// The session's bytes the client has in hand when a case ends.
std::size_t ReplyCapacity(const RemoteFixture& f) { return f.session->GetReplyBuffer().Bytes().capacity(); }

using Clock = std::chrono::steady_clock;
using Codes = std::vector<std::uint16_t>;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A remote cursor open whose reply states the given table.
EngineCode OpenWithShape(LoggedIn& f, const TableShape& shape)
{
    TDataDirectory* sales = f.OpenSales();
    f.server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(500)});
    TDataCursor cursor(sales);
    cursor.SetTableName("Orders");
    // The open reply is the table state, the position items and one closing byte, in that order;
    // only the shape differs between the cases that use this helper.
    f.server.Reply(remote::REQUEST_OPENCURSOR, 0, Join(Join(TableState(shape), PositionItems{8}(1, 1, 1, 1)), {U8(0)}));
    // Whatever the client sends after a refused open is answered.
    for (int i = 0; i < 4; ++i) f.server.Reply(-1, 0);
    // The code is 0 when the open succeeds. The cursor is local, so it is destroyed on return
    // while the fixture and its server still exist.
    return CodeOf([&] { cursor.Open(); });
}

// Describes a table with a single string field. Offset and record size are taken as given and not
// checked against each other, so a caller can describe a field that lies outside its record.
TableShape OneString(std::uint16_t offset, std::uint16_t recordSize)
{
    TFieldDescriptor name = testsupport::MakeField(1, "Name", fldString, 10);
    name.Offset = offset;
    return {{name}, recordSize, 8, {}, 1, 0};
}

// Servers that misbehave around a whole request: each case scripts the server, runs one
// operation and states the error it ends in, the frames the server received (no request
// runs twice) and whether the session is still connected.
TEST(RemoteHostileReplies, EachHostileServerEndsInItsErrorWithoutARepeat)
{
    constexpr std::uint16_t append = remote::REQUEST_APPENDRECORD;
    constexpr std::uint16_t exists = remote::REQUEST_TABLEEXISTS;
    // The smallest record size the client accepts for this field at offset 9: the offset, the
    // field's physical size and one more byte. The cases use this value and the one below it, so
    // an error of one in the client's check shows up.
    const std::uint16_t sound = static_cast<std::uint16_t>(9 + OneString(9, 0).fields[0].PhysicalSize + 1);
    struct Case {
        const char* what;
        bool uncompressed;
        std::function<EngineCode(LoggedIn&)> run;
        EngineCode code;
        // Without a value the frames are not compared; an empty list means that the server must
        // have received none.
        std::optional<Codes> frames;  // after the connect and the login
        bool connected;
    } cases[] = {
        {"a field past the record", true, [](LoggedIn& f) { return OpenWithShape(f, OneString(40, 32)); },
         VELLUM_UNCOMPRESS, std::nullopt, true},
        {"a record size short of its fields", true,
         [&](LoggedIn& f) { return OpenWithShape(f, OneString(9, static_cast<std::uint16_t>(sound - 1))); },
         VELLUM_UNCOMPRESS, std::nullopt, true},
        {"a sound table", true, [&](LoggedIn& f) { return OpenWithShape(f, OneString(9, sound)); }, 0, std::nullopt, true},
        {"a server that stops reading", true,
         [](LoggedIn& f) {
             f.server.Deaf();
             f.session->SetRequestCode(remote::REQUEST_PUTBLOB);
             f.session->BeginRequest();
             // A send to a peer that does not read goes on only while the socket buffers have
             // room. 32 MiB is far more than they usually hold, so the send has to wait and run
             // into the timeout.
             const Bytes blob(32u << 20, 0x5A);
             f.session->AddRequestItem(blob.data(), static_cast<std::uint32_t>(blob.size()));
             f.session->EndRequest();
             const auto start = Clock::now();
             const EngineCode code = CodeOf([&] { f.session->SendRequest(); });
             EXPECT_LT(SecondsSince(start), 2.0) << "the send waits no longer than the timeout";
             return code;
         },
         VELLUM_REMOTECOMMLOST, Codes{}, false},
        {"total 9 to an append", true,
         [&](LoggedIn& f) {
             f.server.Raw(append, "raw", Header(9, 0, 0));
             // The reconnect and the second append are scripted although neither may be used. If
             // the client did resend, the call would succeed and the test would see code 0 and
             // three frames instead of an error and one. Once reply bytes have arrived the append
             // may already have run, and repeating it could add the record twice.
             f.server.Reply(remote::REQUEST_RECONNECT, 0);
             f.server.Reply(append, 0);
             return CodeOf([&] { f.Call(append); });
         },
         VELLUM_REMOTECOMMLOST, Codes{append}, false},
        {"payload length not total minus 10 to an append", true,
         [&](LoggedIn& f) {
             f.server.Raw(append, "raw", Concat(Header(14, 0, 3), I32(0)));
             f.server.Reply(remote::REQUEST_RECONNECT, 0);
             f.server.Reply(append, 0);
             return CodeOf([&] { f.Call(append); });
         },
         VELLUM_REMOTECOMMLOST, Codes{append}, false},
        {"a compressed payload that does not inflate to an append", false,
         [&](LoggedIn& f) {
             f.server.Payload(append, 0, Bytes{1, 2, 3, 4, 5, 6});
             f.server.Reply(remote::REQUEST_RECONNECT, 0);
             f.server.Reply(append, 0);
             return CodeOf([&] { f.Call(append); });
         },
         VELLUM_REMOTECOMMLOST, Codes{append}, false},
        {"closed mid-reply to an append", true,
         [&](LoggedIn& f) {
             f.server.Raw(append, "rawclose", Concat(Header(100, 0, 90), Bytes(30, 1)));
             f.server.Reply(remote::REQUEST_RECONNECT, 0);
             f.server.Reply(append, 0);
             return CodeOf([&] { f.Call(append); });
         },
         VELLUM_REMOTECOMMLOST, Codes{append}, false},
        {"closed before the reply began: sent once more", true,
         [&](LoggedIn& f) {
             // Here no byte of a reply arrived, which is the one case in this table where the same
             // append is sent again after a reconnect.
             f.server.Step(append, "close");
             f.server.Reply(remote::REQUEST_RECONNECT, 0);
             f.server.Reply(append, 0);
             return CodeOf([&] { f.Call(append); });
         },
         0, Codes{append, remote::REQUEST_RECONNECT, append}, true},
        {"a callback to a request that serves none", true,
         [&](LoggedIn& f) {
             // Two replies answer the one request: the callback, then the final reply with 1. The
             // client stops at the callback, so the 1 is still unread; dropping the connection
             // discards it. The call for C then reconnects and must read 0.
             f.server.More(exists, VELLUM_REMOTECALLBACK, {U8(3), Str("note")});
             f.server.Reply(exists, 0, {U8(1)});
             f.server.Reply(remote::REQUEST_RECONNECT, 0);
             f.server.Reply(exists, 0, {U8(0)});
             const EngineCode code = CodeOf([&] { f.Call(exists, {Str("B")}); });
             EXPECT_FALSE(f.session->IsConnected()) << "the final reply is not left for the next call";
             // The next call reads its own answer.
             f.Call(exists, {Str("C")});
             EXPECT_EQ(f.session->GetReplyCode(), 0);
             // Starts at a value that neither reply carries, so an item that was not read cannot
             // pass for an answer.
             std::uint8_t answer = 9;
             f.session->ReadReplyItem(&answer, 1);
             EXPECT_EQ(answer, 0) << "C got the answer to B";
             return code;
         },
         VELLUM_REMOTECOMMLOST, Codes{exists, remote::REQUEST_RECONNECT, exists}, true},
        {"a 2 MB reply, compressed: its buffer is given back after the call", false,
         [](LoggedIn& f) {
             // The count item and 8000 names of 250 bytes come to 8 + 8000 * 254 = 2032008 bytes
             // inflated. That is above the 1 MiB checked after each case, so the case passes only
             // if the buffer is released after the call.
             std::vector<Bytes> items = {I32(8000)};
             for (int i = 0; i < 8000; ++i) items.push_back(Bytes(250, static_cast<std::uint8_t>('A' + i % 26)));
             TDataDirectory* sales = f.OpenSales();
             // Sent deflated as it stands: the script stays small.
             f.server.Payload(remote::REQUEST_GETTABLENAMES, 0, Deflated(Items(items)));
             std::vector<std::string> names;
             const EngineCode code = CodeOf([&] { sales->GetTableNames(names); });
             EXPECT_EQ(names.size(), 8000u);
             if (!names.empty()) {
                 EXPECT_EQ(names.back(), std::string(250, static_cast<char>('A' + 7999 % 26)));
             }
             return code;
         },
         0, Codes{remote::REQUEST_OPENDATADIR, remote::REQUEST_GETTABLENAMES}, true},
        {"a listener that never accepts", true,
         [](LoggedIn& f) {
             f.session->Disconnect();
             // The port is changed after the disconnect, so the next Connect goes to the full
             // listener. No connection is made, hence the connect error and not the
             // lost-communication one.
             f.session->RemotePort = f.server.FullPort();
             EXPECT_NE(f.session->RemotePort, 0u);
             f.session->RemoteTimeout = 1;
             const auto start = Clock::now();
             const EngineCode code = CodeOf([&] { f.session->Connect(); });
             EXPECT_LT(SecondsSince(start), 5.0) << "the connect waits no longer than the timeout";
             return code;
         },
         VELLUM_REMOTECONNECT, Codes{}, false},
    };
    for (const Case& c : cases) {
        LoggedIn f;
        if (!c.uncompressed) {
            // A compressed session: the fixture connects again with compression on.
            f.session->Disconnect();
            f.session->SetUncompressed(false);
            f.server.Reply(remote::REQUEST_RECONNECT, 0);
            f.session->Reconnect();
        }
        // Counted after the optional reconnect, so the frames of the setup are left out of the
        // comparison below.
        const int before = f.server.FrameCount();
        EXPECT_EQ(c.run(f), c.code) << c.what;
        if (c.frames) {
            std::vector<std::uint16_t> codes = f.server.FrameCodes(before + static_cast<int>(c.frames->size()));
            codes.erase(codes.begin(), codes.begin() + before);
            EXPECT_EQ(codes, *c.frames) << c.what;
        }
        EXPECT_EQ(f.session->IsConnected(), c.connected) << c.what;
        EXPECT_LT(ReplyCapacity(f), std::size_t(1) << 20) << c.what;
    }
}

TEST(RemoteHostileReplies, CompressedEmptyPayloadIsNoItems)
{
    RemoteFixture f(false);
    f.Connect();
    f.server.Payload(remote::REQUEST_GETDBNAMES, 0, {});
    f.Call(remote::REQUEST_GETDBNAMES);
    EXPECT_EQ(f.session->GetReplyBuffer().TotalLength(), 10u);
    std::uint8_t byte = 0;
    // The call itself succeeds with a bare ten-byte header and no zlib stream behind it. The error
    // comes only when an item is asked for, and the connection stays up.
    EXPECT_EQ(CodeOf([&] { f.session->ReadReplyItem(&byte, 1); }), VELLUM_UNCOMPRESS);
    EXPECT_TRUE(f.session->IsConnected());
}

TEST(RemoteHostileReplies, MalformedItemsOfAGoodFrameAre15002)
{
    RemoteFixture f;
    f.Connect();
    // An item that announces more bytes than the reply holds.
    f.server.Payload(remote::REQUEST_GETDBNAMES, 0, Concat(LE(10, 4), Str("abc")));
    f.Call(remote::REQUEST_GETDBNAMES);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(CodeOf([&] { f.session->ReadReplyItem(buffer, sizeof buffer); }), VELLUM_UNCOMPRESS);
    // An item longer than its destination.
    f.server.Reply(remote::REQUEST_GETDBNAMES, 0, {Bytes(17, 1), I32(5)});
    f.Call(remote::REQUEST_GETDBNAMES);
    EXPECT_EQ(CodeOf([&] { f.session->ReadReplyItem(buffer, sizeof buffer); }), VELLUM_UNCOMPRESS);
    // The connect and the two calls make three frames. The error is raised while reading a reply
    // that arrived whole, so there is no reason to send the request again.
    EXPECT_EQ(f.server.FrameCount(), 3) << "a malformed item is not resent";
    EXPECT_TRUE(f.session->IsConnected());
}

// A fixed slice of the hostile-server campaign (remote_hostile_bench runs it longer): every
// hostile kind is sent, every session ends, nothing but engine errors is raised.
TEST(RemoteHostileReplies, HostileServerCampaignSlice)
{
    using namespace hostiletest;
    const TCampaignTotals totals = RunHostileCampaign(2 * (KindCount - 1), 20261217);
    EXPECT_EQ(totals.Sessions, 2 * (KindCount - 1));
    EXPECT_EQ(totals.Hangs, 0);
    EXPECT_EQ(totals.OtherExceptions, 0);
    // No hangs and no foreign exceptions would also be the result if the client noticed nothing,
    // so at least one engine error is required.
    EXPECT_GT(totals.EngineErrors, 0);
    for (int k = 0; k < KindCount; ++k) EXPECT_GT(totals.ByKind[k], 0) << KindName(static_cast<TReplyKind>(k));
}

}  // namespace
