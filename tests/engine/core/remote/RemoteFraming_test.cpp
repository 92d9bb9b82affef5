// Request framing byte by byte, compression of payloads, and the items of the session-level
// requests as the server receives them.
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Builds request frames on a session that never connects and compares their bytes, then looks at
// frames a scripted server received. Built takes one request through code, begin, items and end,
// and copies the finished frame out of the session's own buffer; its callers set the remote and
// compression flags first. The inflation test calls the payload functions directly. The last two
// tests drive a fixture whose server keeps received frames by index, the connect frame being
// number 0.
Bytes Built(TDataSession& session, std::uint16_t code, const std::vector<Bytes>& items)
{
    session.SetRequestCode(code);
    session.BeginRequest();
    for (const Bytes& item : items) session.AddRequestItem(item.data(), static_cast<std::uint32_t>(item.size()));
    session.EndRequest();
    const remote::TRequestFrame& frame = session.GetRequestBuffer();
    return Bytes(frame.Data(), frame.Data() + frame.Length());
}

TEST(RemoteFraming, RequestsAreFramedByteForByte)
{
    struct Case {
        const char* what;
        bool uncompressed;
        std::vector<Bytes> items;
        // The header is ten little-endian bytes: total length in four, request code in two,
        // payload length in four, so the total is the payload plus 10. For ABC the payload is a
        // four-byte item length and three characters, 7 bytes (07000000), which gives a total of
        // 17 (11000000). An empty item still costs its length field, which sets it apart from no
        // items.
        std::string expected;
    } cases[] = {
        {"no items", true, {}, "0A000000" "0300" "00000000"},
        {"no items compressed: the stream of zero bytes", false, {}, "12000000" "0300" "08000000" "78DA030000000001"},
        {"one item ABC", true, {Str("ABC")}, "11000000" "0300" "07000000" "03000000414243"},
        {"an empty item", true, {Bytes()}, "0E000000" "0300" "04000000" "00000000"},
    };
    for (const Case& c : cases) {
        TDataSession session;
        session.SetRemote(true);
        session.SetUncompressed(c.uncompressed);
        EXPECT_EQ(Hex(Built(session, 3, c.items)), c.expected) << c.what;
    }
}

TEST(RemoteFraming, CompressedItemsInflateToThePlainItems)
{
    TDataSession session;
    session.SetRemote(true);
    session.SetUncompressed(false);
    const std::vector<Bytes> items = {Str(std::string(5000, 'x')), I32(-2), Str("ABC")};
    const Bytes frame = Built(session, 29, items);
    // The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int.
    const std::uint32_t total = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (std::uint32_t(frame[3]) << 24);
    EXPECT_EQ(total, frame.size());
    // The plain items take 5019 bytes with their length fields, so a frame under 200 shows that
    // the payload was compressed.
    EXPECT_LT(frame.size(), 200u);
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(remote::InflatePayload(frame.data() + 10, frame.size() - 10, 1 << 20, plain));
    EXPECT_EQ(plain, Items(items));
}

TEST(RemoteFraming, InflationIsBoundedAndRejectsDamage)
{
    const Bytes big(100000, 0);
    std::vector<std::uint8_t> packed;
    remote::CompressPayload(big.data(), big.size(), packed);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(remote::InflatePayload(packed.data(), packed.size(), big.size(), out));
    EXPECT_EQ(out.size(), big.size());
    std::vector<std::uint8_t> bounded;
    EXPECT_FALSE(remote::InflatePayload(packed.data(), packed.size(), big.size() - 1, bounded)) << "one byte past the bound";
    EXPECT_LE(bounded.capacity(), big.size()) << "never allocated past the bound";
    // Three bytes fewer cut into the four-byte checksum that ends a zlib stream: the data itself
    // may be whole and must still be refused.
    EXPECT_FALSE(remote::InflatePayload(packed.data(), packed.size() - 3, big.size(), out)) << "truncated";
    const Bytes junk = {1, 2, 3, 4, 5};
    EXPECT_FALSE(remote::InflatePayload(junk.data(), junk.size(), 1000, out));
    EXPECT_TRUE(remote::InflatePayload(nullptr, 0, 1000, out));
    EXPECT_TRUE(out.empty()) << "an empty payload is no items";
}

// The connect and reconnect parameters travel uncompressed even on a compressed session;
// what follows them is compressed.
TEST(RemoteFraming, ConnectExchangesStayUncompressedOnACompressedSession)
{
    RemoteFixture f(false);
    f.Connect();
    ASSERT_EQ(f.server.FrameCode(0), remote::REQUEST_CONNECTPARAMS);
    const Bytes connect = f.server.FrameBytes(0);
    const std::vector<Bytes> items = f.server.FrameItems(0);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(Bytes(connect.begin() + 10, connect.end()), Items(items)) << "plain items";
    EXPECT_EQ(items[0], I64(33000));
    EXPECT_EQ(items[1], U8(0)) << "compressed";
    EXPECT_GT(items[2].size(), 0u);
    EXPECT_EQ(items[3].size(), 4u) << "thread id";
    EXPECT_EQ(f.session->GetSessionId(), 77);

    // A request, a drop, then the reconnect parameters and the resend.
    f.server.Step(remote::REQUEST_SESSIONPARAMS, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    f.session->SendSessionParams();
    // The drop leaves the first send unanswered, so one SendSessionParams call accounts for the
    // last three frames: the request, the reconnect and the request again.
    ASSERT_EQ(f.server.FrameCodes(), (std::vector<std::uint16_t>{82, 3, 0, 3}));
    const Bytes params = f.server.FrameBytes(1);
    EXPECT_EQ(Hex(Bytes(params.begin() + 10, params.begin() + 12)), "78DA") << "a compressed payload";
    const Bytes reconnect = f.server.FrameBytes(2);
    const std::vector<Bytes> again = f.server.FrameItems(2);
    ASSERT_EQ(again.size(), 5u);
    EXPECT_EQ(Bytes(reconnect.begin() + 10, reconnect.end()), Items(again)) << "plain items";
    EXPECT_EQ(again[0], I64(33000));
    EXPECT_EQ(again[1], I32(77)) << "the session id";
    EXPECT_EQ(again[2], U8(0));
    // The session id is inserted second, so what was item 2 of the connect is item 3 here.
    EXPECT_EQ(again[3], items[2]);
    EXPECT_EQ(f.server.FrameBytes(3), params) << "the same bytes resent";
    EXPECT_EQ(f.session->GetSessionId(), 77);
}

TEST(RemoteFraming, SessionParametersCarryLockProtocolFrom30400)
{
    // The rows sit on either side of the version limit: at 30400 the lock protocol byte stands
    // between the wait time and the progress steps, at 30300 it is left out and the steps follow
    // the wait time directly.
    struct Case {
        std::int64_t version;
        std::vector<Bytes> items;
    } cases[] = {
        {30400, {U8(1), U8(0), U8(3), U16(250), U8(1), U16(7)}},
        {0, {U8(1), U8(0), U8(3), U16(250), U16(7)}},  // no version sent: 30300
    };
    for (const Case& c : cases) {
        RemoteFixture f;
        f.Connect(c.version);
        EXPECT_EQ(f.session->GetServerVersion(), c.version == 0 ? 30300 : c.version);
        f.session->SetForceBufferFlush(true);
        f.session->SetLockRetryCount(3);
        f.session->SetLockWaitTime(250);
        f.session->SetLockProtocol(lpOptimistic);
        f.session->SetProgressSteps(7);
        f.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
        f.session->SendSessionParams();
        EXPECT_EQ(f.server.FrameItems(1), c.items) << c.version;
    }
}

}  // namespace
