// A remote cursor's open, moves and read-ahead against scripted replies built from the
// storage layer's header encoders of a one-field table.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/table/DataTable.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Each test queues the server's replies first, then calls the cursor and compares the frames the
// client sent with the items expected. OpenCursor uses up frames 0 to 4 for connecting, logging in
// and opening, so a test's own first request is frame 5. The position in a reply becomes the
// cursor's state and travels back in later requests that start from the current record. The script
// is taken in order, so a reply has to be queued before the call, or the destruction, that asks
// for it.
constexpr std::uint16_t RecordBytes = 32;
constexpr int KeySize = 8;

// Name (string 21 at 9) filling records of 32 bytes; a unique primary index with keys of 8 bytes.
TFieldDescriptor NameField()
{
    // The length is 32 - 9 - 2 = 21; the two bytes taken off cover the not-null byte and one more,
    // so the field ends exactly where the record does.
    TFieldDescriptor field = testsupport::MakeField(1, "Name", fldString, RecordBytes - FirstFieldOffset - 2);
    field.Offset = FirstFieldOffset;
    return field;
}
// The last number is 3 while the open's position reports 12 records, so the open test can tell
// which of the two the cursor and its table go by.
const TableShape Table = {{NameField()}, RecordBytes, KeySize, {}, 3};
constexpr PositionItems Position{KeySize};

// One value fills the whole record, so looking at buffer[0] is enough to tell which record was
// delivered.
Bytes Record(std::uint8_t fill) { return Bytes(RecordBytes, fill); }

struct OpenCursor : LoggedIn {
    OpenCursor()
    {
        TDataDirectory* sales = OpenSales();
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(500)});
        cursor = std::make_unique<TDataCursor>(sales);
        cursor->SetTableName("Orders");
        // The open reply is read in this order: table state, position, slot. Number 0 with BOF set
        // leaves the cursor before the first of 12 records.
        std::vector<Bytes> reply = TableState(Table);
        Append(reply, Position(0, 0, 12, 0, true));
        reply.push_back(U8(0));  // slot
        server.Reply(remote::REQUEST_OPENCURSOR, 0, reply);
        cursor->Open();
    }
    ~OpenCursor()
    {
        // Destroying an open cursor sends a close and then a free request, so both replies have to
        // be in the script before the reset.
        server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        server.Reply(remote::REQUEST_FREECURSOR, 0);
        cursor.reset();
    }
    // A read-ahead reply of n records numbered from first.
    std::vector<Bytes> Records(int first, int n, bool forward = true)
    {
        std::vector<Bytes> items;
        for (int i = 0; i < n; ++i) {
            // A backward batch counts down, as prior records are served: Records(6, 2, false)
            // gives 6 and then 5.
            const int number = forward ? first + i : first - i;
            // A record takes a result code, a position and its bytes. Number 3, for example, gets
            // physical number 103, a key of eight 3s and a record of 3s.
            items.push_back(U16(0));
            Append(items, Position(number, number + 100, 12, static_cast<std::uint8_t>(number)));
            items.push_back(Record(static_cast<std::uint8_t>(number)));
        }
        return items;
    }
    std::unique_ptr<TDataCursor> cursor;
};

TEST(RemoteCursorNavigation, OpenTakesTheTableStateThePositionAndTheSlot)
{
    OpenCursor f;
    EXPECT_EQ(f.server.FrameItems(4), (std::vector<Bytes>{I32(500), Str("Orders"), U8(0), U8(0), U8(0)}));
    EXPECT_TRUE(f.cursor->IsOpen());
    EXPECT_EQ(f.cursor->GetRecordCount(), 12);
    EXPECT_EQ(f.cursor->GetFieldCount(), 1);
    EXPECT_EQ(f.cursor->CursorField(1)->OriginName, "Orders.Name");
    EXPECT_EQ(f.cursor->CursorField(1)->OriginDatabase, "Sales");
    EXPECT_EQ(f.cursor->GetRecordBufferSize(), RecordBytes);
    EXPECT_EQ(f.cursor->GetTable()->GetRecordCount(), 12) << "the counters of the position reply";
}

TEST(RemoteCursorNavigation, ReadAheadServesOneRequestPerBatchAndOneOnATurn)
{
    OpenCursor f;
    f.cursor->SetReadAheadCount(5);
    f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, f.Records(1, 5));
    std::uint8_t buffer[RecordBytes];
    // The position follows the record served, not the batch received: after the first call it is 1
    // and 101, although the reply already reaches 105.
    for (int n = 1; n <= 5; ++n) {
        ASSERT_EQ(f.cursor->GetNextRecord(buffer), 0);
        EXPECT_EQ(buffer[0], n);
        EXPECT_EQ(f.cursor->GetRecordNumber(), n);
        EXPECT_EQ(f.cursor->GetPhysicalRecordNumber(), n + 100);
    }
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 26}));
    // The request carries the position the open reported and the read-ahead count.
    EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{I32(500), Bytes(KeySize, 0), U8(1), U8(0), I32(5)}));

    // Used up: a new request from the last record served.
    std::vector<Bytes> last = f.Records(6, 1);
    // An end entry is a code and a position without a record item. It is saved like a record, so
    // the second call below returns VELLUM_EOF without a request of its own.
    last.push_back(U16(VELLUM_EOF));
    Append(last, Position(6, 106, 12, 6, false, true));
    f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, last);
    ASSERT_EQ(f.cursor->GetNextRecord(buffer), 0);
    // Eight 5s are the key of record 5, so the batch continues from the last record served.
    EXPECT_EQ(f.server.FrameItems(6)[1], Bytes(KeySize, 5));
    EXPECT_EQ(f.cursor->GetNextRecord(buffer), VELLUM_EOF);
    EXPECT_EQ(buffer[0], 0) << "zero-filled";

    // A turn asks again, even with records left in the saved reply.
    f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, f.Records(7, 3));
    f.server.Reply(remote::REQUEST_GETPRIORRECORD, 0, f.Records(6, 2, false));
    // Frame 7 brings records 7 to 9 and serves 7, which leaves 8 and 9 saved when the direction
    // changes.
    f.cursor->GetNextRecord(buffer);
    ASSERT_EQ(f.cursor->GetPriorRecord(buffer), 0);
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 26, 26, 26, 27}));
    EXPECT_EQ(f.cursor->GetLastRequestCode(), remote::REQUEST_GETPRIORRECORD);

    // Any other request ends the read-ahead.
    f.server.Reply(remote::REQUEST_SETTOBEGIN, 0, Position(0, 0, 12, 0, true));
    // Record 5 of the backward batch is still saved here. If it outlived this call, the
    // GetPriorRecord below would be served from it and the count would stay at 10 frames.
    f.cursor->SetToBegin();
    EXPECT_EQ(f.server.FrameItems(9), (std::vector<Bytes>{I32(500)}));
    f.server.Reply(remote::REQUEST_GETPRIORRECORD, 0, f.Records(1, 1));
    f.cursor->GetPriorRecord(buffer);
    EXPECT_EQ(f.server.FrameCount(), 11);
}

TEST(RemoteCursorNavigation, ReadAheadOfOneAsksForEveryRecord)
{
    OpenCursor f;
    for (int n = 1; n <= 3; ++n) {
        f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, f.Records(n, 1));
        ASSERT_EQ(f.cursor->GetNextRecord(nullptr), 0);
    }
    EXPECT_EQ(f.server.FrameCount(), 8);
    // No read-ahead count was set, and the request then asks for 1, so three records cost frames
    // 5, 6 and 7.
    EXPECT_EQ(f.server.FrameItems(7).back(), I32(1));
    f.server.Reply(remote::REQUEST_SETTORECNO, 0, [] {
        // A found byte comes before the position and becomes the return value.
        std::vector<Bytes> items{U8(1)};
        Append(items, Position(9, 109, 12, 9));
        return items;
    }());
    EXPECT_TRUE(f.cursor->SetToRecordNumber(9));
    EXPECT_EQ(f.server.FrameItems(8), (std::vector<Bytes>{I32(500), I32(9)}));
    EXPECT_EQ(f.cursor->GetRecordNumber(), 9);
}

TEST(RemoteCursorNavigation, MalformedRepliesAre15002)
{
    // Apart from the key the items are well formed, so it is the length of 600, against the
    // table's 8, that has to be refused.
    std::vector<Bytes> longKey = {U16(0), I32(1), I32(1), I32(1), I32(1), I32(0), I64(0), I32(1), Bytes(600, 1), U8(0), U8(0)};
    std::vector<Bytes> shortRecord = {U16(0)};
    Append(shortRecord, Position(1, 1, 1, 1));
    shortRecord.push_back(Bytes(RecordBytes - 1, 0));
    // The fourth counter has two bytes where a position holds four.
    std::vector<Bytes> shortCounter = {U16(0), I32(1), I32(1), I32(1), U16(1)};
    struct Case {
        const char* what;
        std::vector<Bytes> items;
    } cases[] = {
        {"no record", {}},
        {"a 600-byte position key", longKey},
        {"a record item shorter than the record", shortRecord},
        {"a 2-byte counter", shortCounter},
    };
    for (const Case& c : cases) {
        // A fresh cursor per case keeps one damaged reply from affecting the next.
        OpenCursor f;
        f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, c.items);
        std::uint8_t buffer[RecordBytes];
        EXPECT_EQ(CodeOf([&] { f.cursor->GetNextRecord(buffer); }), VELLUM_UNCOMPRESS) << c.what;
    }
    // An open reply whose slot is out of range.
    LoggedIn g;
    TDataDirectory* sales = g.OpenSales();
    g.server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(1)});
    TDataCursor cursor(sales);
    cursor.SetTableName("Orders");
    std::vector<Bytes> reply = TableState(Table);
    Append(reply, Position(0, 0, 0, 0, true, true));
    reply.push_back(U8(40));
    g.server.Reply(remote::REQUEST_OPENCURSOR, 0, reply);
    // The close reply is queued ahead of the open because the refused open is followed by a close;
    // the free comes later, when the cursor is destroyed.
    g.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
    EXPECT_EQ(CodeOf([&] { cursor.Open(); }), VELLUM_UNCOMPRESS);
    EXPECT_FALSE(cursor.IsOpen());
    // The cursor is declared after g and so destroyed before it, at the closing brace; this is the
    // last chance to queue the reply.
    g.server.Reply(remote::REQUEST_FREECURSOR, 0);
}

TEST(RemoteCursorNavigation, IndexRecordAndLockRequests)
{
    OpenCursor f;
    const Bytes key(KeySize, 0);
    // Joins a reply's leading items and its position; the clone reply below also uses it to put
    // the slot after the position.
    auto positioned = [](std::vector<Bytes> head, const std::vector<Bytes>& position) {
        Append(head, position);
        return head;
    };
    f.server.Reply(remote::REQUEST_SETINDEXNAME, 0, positioned({U8(0)}, Position(1, 101, 12, 1)));
    f.cursor->SetIndexName("ByName");
    EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{I32(500), key, U8(1), U8(0), Str("ByName")}));

    // A locked read records the lock as the client's own.
    std::uint8_t buffer[RecordBytes] = {};
    std::vector<Bytes> current = positioned({U16(0)}, Position(3, 103, 12, 3));
    current.push_back(Record(3));
    f.server.Reply(remote::REQUEST_GETCURRECORD, 0, current);
    ASSERT_EQ(f.cursor->GetCurrentRecord(buffer, true), 0);
    EXPECT_EQ(buffer[0], 3);
    // The request carries the position set by the index change (key of 1s), the caller's buffer as
    // it was before the read, and the lock flag.
    EXPECT_EQ(f.server.FrameItems(6), (std::vector<Bytes>{I32(500), Bytes(KeySize, 1), U8(0), U8(0), Bytes(RecordBytes, 0), U8(1)}));
    // The lock is kept under the physical number 103, not under record number 3.
    EXPECT_EQ(f.cursor->LockedRecord(), 103u);
    EXPECT_TRUE(f.cursor->GetTable()->IsRecordLocked(103));

    f.server.Reply(remote::REQUEST_WRITEUNLOCKRECORD, 0);
    // The argument 0 names no record, yet the request carries 103, the record locked above.
    f.cursor->UnlockRecord(0);
    EXPECT_EQ(f.server.FrameItems(7).back(), I32(103));
    EXPECT_EQ(f.cursor->LockedRecord(), 0u);
    EXPECT_FALSE(f.cursor->GetTable()->IsRecordLocked(103));

    f.server.Reply(remote::REQUEST_DELETERECORD, 0, Position(3, 104, 11, 4));
    f.cursor->DeleteRecord(buffer, true);
    EXPECT_EQ(f.server.FrameItems(8), (std::vector<Bytes>{I32(500), Bytes(KeySize, 3), U8(0), U8(0), Record(3), U8(1)}));
    // The delete reply's count of 11 replaces the 12 reported before.
    EXPECT_EQ(f.cursor->GetRecordCount(), 11);

    TDataCursor::TFlushFlags flush;
    flush.Force = true;
    flush.BlobChanged = true;
    f.server.Reply(remote::REQUEST_FLUSHBUFFERS, 0);
    f.cursor->FlushBuffers(flush);
    // Five flag bytes follow the handle; Force is the first and BlobChanged the last.
    EXPECT_EQ(f.server.FrameItems(9), (std::vector<Bytes>{I32(500), U8(1), U8(0), U8(0), U8(0), U8(1)}));

    f.server.Reply(remote::REQUEST_REFRESH, 0, Position(2, 102, 11, 2));
    f.cursor->Refresh();
    EXPECT_EQ(f.cursor->GetRecordNumber(), 2);
    std::uint8_t bookmark[KeyBufferSize] = {};
    f.cursor->GetBookmark(bookmark);
    EXPECT_EQ(Bytes(bookmark, bookmark + KeySize), Bytes(KeySize, 2));

    f.server.Reply(remote::REQUEST_TEXTINDEXPARAMS, 0, {I32(1), Str("the"), Str(" "), Str("-")});
    EXPECT_EQ(f.cursor->GetTextIndexStopWords().Count(), 1);

    // A clone gets its twin from the clone reply and shares the table's state.
    f.server.Reply(remote::REQUEST_CLONECURSOR, 0, positioned({I32(501)}, positioned(Position(2, 102, 11, 2), {U8(0)})));
    std::unique_ptr<TDataCursor> clone = f.cursor->Clone();
    EXPECT_EQ(clone->GetServerHandle(), 501);
    EXPECT_EQ(clone->GetRecordNumber(), 2);
    EXPECT_EQ(f.server.FrameItems(12), (std::vector<Bytes>{I32(500), Bytes(KeySize, 2), U8(0), U8(0)}));
    f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
    f.server.Reply(remote::REQUEST_FREECURSOR, 0);
    clone.reset();

    // A refused clone request leaves no twin on the server to free.
    f.server.Reply(remote::REQUEST_CLONECURSOR, VELLUM_LOCKED, {Str("anna"), Str("Sales"), Str("Orders"), Str(""), Str(""), Str("")});
    // Counted after the clone's own close and free, so that only the refused request can add to
    // it.
    const int framesBefore = f.server.FrameCount();
    EXPECT_EQ(CodeOf([&] { f.cursor->Clone(); }), VELLUM_LOCKED);
    EXPECT_EQ(f.server.FrameCount(), framesBefore + 1) << "the clone request only, no free request";

    // A slot out of range is a damaged reply.
    f.server.Reply(remote::REQUEST_SETINDEXNAME, 0, positioned({U8(40)}, Position(1, 101, 12, 1)));
    EXPECT_EQ(CodeOf([&] { f.cursor->SetIndexName("Other"); }), VELLUM_UNCOMPRESS);
}

}  // namespace
