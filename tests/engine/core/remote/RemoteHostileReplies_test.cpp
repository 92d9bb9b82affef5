// Replies a broken or hostile server may send: each ends in its engine error, within the
// timeout, without reading or writing out of bounds or allocating what was only announced.
#include <gtest/gtest.h>

#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"

namespace {

using namespace remotetest;
using namespace vellum;

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Header(std::uint32_t total, std::uint16_t code, std::uint32_t payload)
{
    return Concat(Concat(LE(total, 4), U16(code)), LE(payload, 4));
}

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
             b.resize(b.size() / 2);
             return b;
         }()},
        {"inflation past the maximum", false, 65536, "payload", Deflated(Items({Bytes(200000, 0)}))},
    };
    for (const Case& c : cases) {
        RemoteFixture f(c.uncompressed);
        if (c.maxMessageSize != 0) f.session->MaxMessageSize = c.maxMessageSize;
        f.Connect();
        if (c.action == "payload") f.server.Payload(remote::REQUEST_GETDBNAMES, 0, c.bytes);
        else if (c.action == "close") f.server.Step(remote::REQUEST_GETDBNAMES, "close");
        else f.server.Raw(remote::REQUEST_GETDBNAMES, c.action, c.bytes);
        f.session->SetRequestCode(remote::REQUEST_GETDBNAMES);
        f.session->BeginRequest();
        f.session->EndRequest();
        f.session->SendRequest();
        try {
            f.session->ReceiveReply();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_REMOTECOMMLOST) << c.what;
            EXPECT_EQ(e.ErrorContext[CtxServer], "127.0.0.1") << c.what;
        }
        EXPECT_FALSE(f.session->IsConnected()) << c.what;
        EXPECT_LT(f.session->GetReplyBuffer().Bytes().capacity(), std::size_t(1) << 20) << c.what;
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
    EXPECT_EQ(f.server.FrameCount(), 3) << "a malformed item is not resent";
    EXPECT_TRUE(f.session->IsConnected());
}

}  // namespace
