// The cursor's twin, its reply loop with the server's callback questions, and the table
// operations of a closed remote cursor, against the scripted server.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/storage/tables/DataFile.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"

namespace {

using namespace remotetest;
using namespace vellum;

constexpr std::uint16_t Callback = VELLUM_REMOTECALLBACK;

// A remote cursor that has a handle on the server but no open table. The login and the creation
// take frames 0 to 3, so a test's first own request is frame 4. There is no destructor to script
// the end: a test whose cursor is still alive queues the reply to its free request itself.
struct CursorFixture : LoggedIn {
    CursorFixture()
    {
        sales = OpenSales();
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(500)});
        cursor = std::make_unique<TDataCursor>(sales);
        cursor->SetTableName("Orders");
        cursor->SetExclusive(true);
    }
    TDataDirectory* sales = nullptr;
    std::unique_ptr<TDataCursor> cursor;
};

// The three callbacks append to one list in different formats, "40%", "Indexes 60" or the bare
// text, so a single comparison shows which callback ran and in what order.
struct Collected {
    std::vector<std::string> lines;
    static void Log(void* owner, TDataCursor*, std::string_view text) { static_cast<Collected*>(owner)->lines.emplace_back(text); }
    static void Stepped(void* owner, TDataCursor*, std::string_view step, int percent)
    {
        static_cast<Collected*>(owner)->lines.push_back(std::string(step) + " " + std::to_string(percent));
    }
    static void Percent(void* owner, TDataCursor*, int percent)
    {
        static_cast<Collected*>(owner)->lines.push_back(std::to_string(percent) + "%");
    }
};

TEST(RemoteCursorMaintenance, TheTwinIsCreatedAndFreedOnTheServer)
{
    CursorFixture f;
    EXPECT_EQ(f.cursor->GetServerHandle(), 500);
    EXPECT_TRUE(f.cursor->IsRemote());
    EXPECT_EQ(f.server.FrameItems(3), (std::vector<Bytes>{I32(41)}));
    // The free request's error is swallowed.
    f.server.Reply(remote::REQUEST_FREECURSOR, VELLUM_REMOTENODB);
    f.cursor.reset();
    EXPECT_EQ(f.Codes(5), (std::vector<std::uint16_t>{82, 1, 5, 14, 18}));
    EXPECT_EQ(f.server.FrameItems(4), (std::vector<Bytes>{I32(500)}));

    // A refused twin leaves no cursor behind.
    f.server.Reply(remote::REQUEST_CREATECURSOR, VELLUM_REMOTENODB);
    // The constructor throws, so no destructor runs and no free request follows; that is why only
    // the create reply is queued.
    EXPECT_EQ(CodeOf([&] { TDataCursor c(f.sales); }), VELLUM_REMOTENODB);
}

TEST(RemoteCursorMaintenance, TableOperationsOfAClosedCursor)
{
    CursorFixture f;
    Bytes header(DataHeaderSize, 0);
    header[data_header_offset::Version] = TableFileVersion;
    // A mark in an otherwise almost empty header, so that the comparison shows the server's bytes
    // arrived at their places.
    header[20] = 0x5A;
    const std::vector<Bytes> names = {I32(500), Str("Orders"), U8(0)};

    f.server.Reply(remote::REQUEST_GETDATAHEADER, 0, {header});
    std::uint8_t image[DataHeaderSize];
    f.cursor->GetDataHeader(image);
    EXPECT_EQ(Bytes(image, image + DataHeaderSize), header);
    EXPECT_EQ(f.server.FrameItems(4), names);

    // Deleting and renaming each ask for the header first, so every operation needs two replies.
    // The codes 45, 53 and 45, 54 below show it, and the requests themselves are frames 6 and 8.
    f.server.Reply(remote::REQUEST_GETDATAHEADER, 0, {header});
    f.server.Reply(remote::REQUEST_DELETETABLE, 0);
    f.cursor->DeleteTable();
    EXPECT_EQ(f.server.FrameItems(6), names);

    f.server.Reply(remote::REQUEST_GETDATAHEADER, 0, {header});
    f.server.Reply(remote::REQUEST_RENAMETABLE, 0);
    f.cursor->RenameTable("Archive");
    EXPECT_EQ(f.server.FrameItems(8), (std::vector<Bytes>{I32(500), Str("Orders"), U8(0), Str("Archive")}));
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 45, 45, 53, 45, 54}));

    // A header of the wrong size is a damaged reply.
    f.server.Reply(remote::REQUEST_GETDATAHEADER, 0, {Bytes(DataHeaderSize - 1, 0)});
    EXPECT_EQ(CodeOf([&] { f.cursor->GetDataHeader(image); }), VELLUM_UNCOMPRESS);
    f.server.Reply(remote::REQUEST_FREECURSOR, 0);
}

TEST(RemoteCursorMaintenance, OptimizeAndRepairServeTheirProgressCallbacks)
{
    {
        CursorFixture f;
        Collected seen;
        f.cursor->SetProgressCallback(&seen, &Collected::Percent);
        // Progress is only reported, not answered: the server goes straight on to its final reply,
        // which is scripted with -1 because no request comes in between.
        f.server.More(remote::REQUEST_OPTIMIZETABLE, Callback, {U8(6), U16(40)});
        f.server.Reply(-1, 0);
        f.cursor->OptimizeTable("ByDate", true, true);
        EXPECT_EQ(f.server.FrameItems(4), (std::vector<Bytes>{I32(500), Str("Orders"), U8(0), Str("ByDate"), U8(1), U8(1)}));

        // Kind 2 reaches the stepped progress, kind 3 the log; without a log callback kind 3
        // is dropped and the loop goes on.
        f.cursor->SetSteppedProgressCallback(&seen, &Collected::Stepped);
        f.cursor->SetLogCallback(&seen, &Collected::Log);
        f.server.More(remote::REQUEST_REPAIRTABLE, Callback, {U8(2), Str("Indexes"), U16(60)});
        f.server.More(-1, Callback, {U8(3), Str("Index ByDate rebuilt")});
        // The single item of the final reply becomes the return value of VerifyRepairTable, 1 for
        // true here and 0 for false in the second run.
        f.server.Reply(-1, 0, {U8(1)});
        EXPECT_TRUE(f.cursor->VerifyRepairTable(false, true, true, true, true));
        f.cursor->SetLogCallback(nullptr, nullptr);
        f.server.More(remote::REQUEST_REPAIRTABLE, Callback, {U8(3), Str("dropped")});
        f.server.Reply(-1, 0, {U8(0)});
        EXPECT_FALSE(f.cursor->VerifyRepairTable(true, false, false, false, false));
        EXPECT_EQ(seen.lines, (std::vector<std::string>{"40%", "Indexes 60", "Index ByDate rebuilt"}));
        f.server.Reply(remote::REQUEST_FREECURSOR, 0);
    }
}

TEST(RemoteCursorMaintenance, RepairCarriesForceRebuildFrom30800)
{
    for (std::int64_t version : {std::int64_t{0}, std::int64_t{30400}, std::int64_t{30800}, std::int64_t{33000}}) {
        LoggedIn f(version);
        TDataDirectory* sales = f.OpenSales();
        f.server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(7)});
        TDataCursor cursor(sales);
        cursor.SetTableName("Orders");
        cursor.SetExclusive(true);
        f.server.Reply(remote::REQUEST_REPAIRTABLE, 0, {U8(1)});
        // Alternating values make a swapped flag visible: they must arrive as 1, 0, 1, 0. The
        // fifth argument is sent only from 30800 on, so older servers get seven items and not
        // eight.
        cursor.VerifyRepairTable(true, false, true, false, true);
        std::vector<Bytes> items = {I32(7), Str("Orders"), U8(0), U8(1), U8(0), U8(1), U8(0)};
        if (version >= 30800) items.push_back(U8(1));
        EXPECT_EQ(f.server.FrameItems(4), items) << version;
        // The cursor is declared after the session and is destroyed first, at the end of each
        // round, when it takes this reply.
        f.server.Reply(remote::REQUEST_FREECURSOR, 0);
    }
}

TEST(RemoteCursorMaintenance, CallbacksThatAnswerAndOnesThatFail)
{
    CursorFixture f;
    struct Answers {
        static bool Password(void*, TDataCursor*) { return true; }
        static void Question(void*, TDataCursor*, int kind, std::string_view message, bool& go, bool& stop)
        {
            EXPECT_EQ(kind, 2);
            EXPECT_EQ(message, "Drop field?");
            // The two answers start with the server's values, 1 and 0. The handler reverses both,
            // so the expected 0 and 1 can only come from it.
            EXPECT_TRUE(go);
            go = false;
            stop = true;
        }
    };
    f.cursor->SetPasswordCallback(nullptr, &Answers::Password);
    f.cursor->Callbacks().RestructureQuestion = {&Answers::Question, nullptr};
    // Kind 0: the password answer; kind 8: the question's two answers; each a 75.
    f.server.Reply(remote::REQUEST_OPTIMIZETABLE, Callback, {U8(0)});
    f.server.Reply(remote::REQUEST_CALLBACKRESPONSE, Callback, {U8(8), U8(2), Str("Drop field?"), U8(1), U8(0)});
    f.server.Reply(remote::REQUEST_CALLBACKRESPONSE, 0);
    f.cursor->OptimizeTable("", false, false);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 55, 75, 75}));
    EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{U8(1)}));
    EXPECT_EQ(f.server.FrameItems(6), (std::vector<Bytes>{U8(0), U8(1)}));

    // A raising handler leaves the session disconnected and nothing is resent.
    f.cursor->SetProgressCallback(nullptr, [](void*, TDataCursor*, int) { throw std::runtime_error("stop"); });
    f.server.More(remote::REQUEST_OPTIMIZETABLE, Callback, {U8(6), U16(10)});
    f.server.Step(-1, "silent");
    EXPECT_THROW(f.cursor->OptimizeTable("", false, true), std::runtime_error);
    EXPECT_FALSE(f.session->IsConnected());

    // Malformed questions (an unknown kind, a short percent) are 15002, not resent.
    struct Case {
        const char* what;
        std::vector<Bytes> items;
    } cases[] = {{"kind 42", {U8(42)}}, {"a 1-byte percent", {U8(6), U8(10)}}, {"no kind", {}}};
    for (const Case& c : cases) {
        // Each round begins disconnected, left so by the failure before it. Reconnecting before
        // the frames are counted keeps the reconnect out of the count, so exactly one new frame is
        // the unrepeated request.
        f.server.Reply(remote::REQUEST_RECONNECT, 0);
        f.session->EnsureConnected();
        const int before = f.server.FrameCount();
        f.server.More(remote::REQUEST_OPTIMIZETABLE, Callback, c.items);
        f.server.Step(-1, "silent");
        EXPECT_EQ(CodeOf([&] { f.cursor->OptimizeTable("", false, true); }), VELLUM_UNCOMPRESS) << c.what;
        EXPECT_FALSE(f.session->IsConnected()) << c.what;
        EXPECT_EQ(f.server.FrameCount(), before + 1) << c.what;
    }
    // The last case leaves the session disconnected too, so the free request sent when the cursor
    // goes needs a reconnect ahead of it.
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_FREECURSOR, 0);
}

}  // namespace
