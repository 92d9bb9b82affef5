// A remote cursor's record operations against scripted replies: the copy of the current record,
// append, modify, cancel, the client's record of its locks, the server's errors, damaged
// replies and a dropped connection.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/table/DataTable.h"
#include "tests/engine/core/remote/RemoteRecordFixture.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Scripted replies drive a cursor through whole edits: a locked read or a copy of the current
// record, then an append, modify or cancel. Three pieces of client state are followed along the
// way: the recorded lock, the position and the open BLOB buffers. A successful post takes the
// position from its reply and releases the copy's BLOB buffer, whereas a failed one leaves the
// lock and the buffers for another try. As the fixture's open takes frames 0 to 4, the first
// request of a test is frame 5.
constexpr std::int32_t ServerBlob = -9000;

// The reply of a locked read of record 103.
std::vector<Bytes> CurrentRecordReply(char name)
{
    // The physical number 103 is the one under which the client records the lock; the name letter
    // tells one read from the next.
    return Join(Join({U16(0)}, Position(3, 103, 12, 3)), {RecordOf(103, name)});
}

// The clone reply: a copy whose Notes field holds the server's buffer, with its value from 31100.
std::vector<Bytes> CloneReply(std::int64_t version, const Bytes& value)
{
    // The record carries the server's BLOB reference, -9000, at each version; only the value
    // behind it depends on the version.
    std::vector<Bytes> items = Join(Join({U16(0)}, Position(3, 103, 12, 3)), {RecordOf(0, 'A', ServerBlob)});
    // A BLOB value takes two items, its size and its bytes, so "hello" arrives as I32(5) and five
    // bytes.
    if (version >= 31100) items = Join(items, {I32(static_cast<std::int32_t>(value.size())), value});
    return items;
}

TEST(RemoteCursorRecords, RequestsAndLocksAtEachServerVersion)
{
    // The values lie around two thresholds: 30800 has neither feature, 30900 has the cancel
    // request, 31100 also the BLOB values, and 33000 is well above both.
    for (std::int64_t version : {30800, 30900, 31100, 33000}) {
        RecordCursor f(version);
        std::uint8_t buffer[RecordBytes] = {};

        // Edit: the locked read records the lock; modify with release drops it.
        f.server.Reply(remote::REQUEST_GETCURRECORD, 0, CurrentRecordReply('B'));
        ASSERT_EQ(f.cursor->GetCurrentRecord(buffer, true), 0);
        EXPECT_EQ(f.cursor->LockedRecord(), 103u);
        // Changing one letter of the name shows that the modify request sends the caller's buffer
        // and not the record as it was read.
        buffer[NameOffset + 1] = 'C';
        f.server.Reply(remote::REQUEST_MODIFYRECORD, 0, Position(3, 103, 12, 3));
        f.cursor->ModifyRecord(buffer, true, true);
        std::vector<Bytes> modify = Join(Join({I32(CursorHandle)}, At(3)), {RecordOf(103, 'C'), U8(1), U8(1)});
        // From 31100 a count of BLOB values ends the request; it is 0 here because the edit opened
        // none.
        if (version >= 31100) modify.push_back(I32(0));
        f.ExpectRequest(6, remote::REQUEST_MODIFYRECORD, modify, "modify");
        EXPECT_EQ(f.cursor->LockedRecord(), 0u) << version;
        EXPECT_FALSE(f.cursor->GetTable()->IsRecordLocked(103)) << version;

        // Cancel: the cancel request from 30900, the unlock request before.
        f.server.Reply(remote::REQUEST_GETCURRECORD, 0, CurrentRecordReply('C'));
        ASSERT_EQ(f.cursor->GetCurrentRecord(buffer, true), 0);
        if (version >= 30900) {
            f.server.Reply(remote::REQUEST_CANCELRECORD, 0);
            f.cursor->CancelRecord();
            f.ExpectRequest(8, remote::REQUEST_CANCELRECORD, {I32(CursorHandle)}, "cancel");
        } else {
            f.server.Reply(remote::REQUEST_WRITEUNLOCKRECORD, 0);
            f.cursor->CancelRecord();
            // The older request names the position and the physical record number, while the
            // cancel request needs only the cursor's handle.
            f.ExpectRequest(8, remote::REQUEST_WRITEUNLOCKRECORD, Join(Join({I32(CursorHandle)}, At(3)), {I32(103)}),
                            "cancel");
        }
        EXPECT_EQ(f.cursor->LockedRecord(), 0u) << version;
        EXPECT_FALSE(f.cursor->GetTable()->IsRecordLocked(103)) << version;

        // Copy on append: from 31100 the copy's BLOB comes with the reply into a local buffer and
        // travels back with the append; before, the field keeps the server's buffer.
        f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, CloneReply(version, Str("hello")));
        ASSERT_EQ(f.cursor->CloneCurrentRecord(buffer), 0);
        f.ExpectRequest(9, remote::REQUEST_CLONECURRECORD, Join({I32(CursorHandle)}, At(3)), "clone");
        EXPECT_EQ(buffer[NameOffset + 1], 'A');
        if (version >= 31100) {
            EXPECT_EQ(f.cursor->GetOpenBlobCount(), 1u);
            // A local reference is negative too, so the sign alone doesn't tell it from the
            // server's; the next check does.
            EXPECT_LT(NotesReference(buffer), 0);
            EXPECT_NE(NotesReference(buffer), ServerBlob);
            std::uint8_t text[8] = {};
            std::uint32_t read = 0;
            EXPECT_EQ(f.cursor->ReadBlob(NotesField, buffer, false, read, 5, text, 0), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(text), read), "hello");
            // Frames 0 to 9 were sent before the read, so a count of 10 shows that the value came
            // from the local buffer.
            EXPECT_EQ(f.server.FrameCount(), 10) << "read locally";
        } else {
            EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);
            EXPECT_EQ(NotesReference(buffer), ServerBlob);
        }
        f.server.Reply(remote::REQUEST_APPENDRECORD, 0, Position(13, 113, 13, 13));
        f.cursor->AppendRecord(buffer, true);
        // The record goes out with the server's reference at each version. From 31100 the caller's
        // buffer holds a local one, which the client has to replace in what it sends.
        std::vector<Bytes> append = Join(Join({I32(CursorHandle)}, At(3)), {RecordOf(0, 'A', ServerBlob), U8(1)});
        // The values follow as a count and then, for each BLOB, the server's reference, the size
        // and the bytes: 1, -9000, 5, "hello".
        if (version >= 31100) append = Join(append, {I32(1), I32(ServerBlob), I32(5), Str("hello")});
        f.ExpectRequest(10, remote::REQUEST_APPENDRECORD, append, "append");
        // The count goes from 12 to 13 and the cursor stands on the new record, both taken from
        // the reply.
        EXPECT_EQ(f.cursor->GetRecordCount(), 13);
        EXPECT_EQ(f.cursor->GetPhysicalRecordNumber(), 113);
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u) << "the copy's temporary buffer goes with the post";
        EXPECT_EQ(f.server.FrameCount(), 11) << version;
    }
}

TEST(RemoteCursorRecords, CopyResultsAndOptimisticEdits)
{
    RecordCursor f;
    std::uint8_t buffer[RecordBytes];
    // The pattern 0xEE makes the zero-filling below visible; a buffer that started as zeros would
    // prove nothing.
    std::memset(buffer, 0xEE, sizeof buffer);
    // No current record: the code, a zero-filled buffer, nothing opened.
    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, Join({U16(VELLUM_NOCURRREC)}, Position(0, 0, 0, 0, true, true)));
    EXPECT_EQ(f.cursor->CloneCurrentRecord(buffer), VELLUM_NOCURRREC);
    EXPECT_EQ(Bytes(buffer, buffer + RecordBytes), Bytes(RecordBytes, 0));
    EXPECT_TRUE(f.cursor->AtBof() && f.cursor->AtEof());

    // A copy without a buffer reads the reply and opens nothing.
    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, CloneReply(33000, Str("xyz")));
    EXPECT_EQ(f.cursor->CloneCurrentRecord(nullptr), 0);
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);

    // Under the optimistic protocol a locked read records no lock and a cancel still asks.
    f.server.Reply(remote::REQUEST_SESSIONPARAMS, 0);
    // Changing the protocol sends the session parameters to the server, hence the reply queued
    // before it.
    f.session->SetLockProtocol(lpOptimistic);
    f.server.Reply(remote::REQUEST_GETCURRECORD, 0, CurrentRecordReply('B'));
    ASSERT_EQ(f.cursor->GetCurrentRecord(buffer, true), 0);
    // The call asked for a lock just as in the test above; the session's protocol decides that
    // none is recorded.
    EXPECT_EQ(f.cursor->LockedRecord(), 0u);
    f.server.Reply(remote::REQUEST_MODIFYRECORD, 0, Position(3, 103, 12, 3));
    f.cursor->ModifyRecord(buffer, true, false);
    f.server.Reply(remote::REQUEST_CANCELRECORD, 0);
    f.cursor->CancelRecord();
    // No lock is recorded at this point, so the cancel can't depend on one to send its request.
    EXPECT_EQ(f.server.FrameCodes().back(), remote::REQUEST_CANCELRECORD);
}

TEST(RemoteCursorRecords, ServerErrorsAreRaisedWithTheirCodesAndNotResent)
{
    struct Case {
        const char* what;
        std::uint16_t code;
        bool modify;
    } cases[] = {
        {"a duplicate key on append", VELLUM_KEYVIOL, false},
        {"a record locked by another user on modify", VELLUM_RECLOCKFAILED, true},
        {"a record changed since it was read", VELLUM_KEYORRECDELETED, true},
        {"a read-only table on append", VELLUM_OSEACCES, false},
    };
    for (const Case& c : cases) {
        RecordCursor f;
        std::uint8_t buffer[RecordBytes] = {};
        f.server.Reply(remote::REQUEST_GETCURRECORD, 0, CurrentRecordReply('B'));
        // The locked read sets what has to survive the error: the lock on 103 and record number 3.
        ASSERT_EQ(f.cursor->GetCurrentRecord(buffer, true), 0);
        const int before = f.server.FrameCount();
        const std::uint16_t request = c.modify ? remote::REQUEST_MODIFYRECORD : remote::REQUEST_APPENDRECORD;
        // An error reply has the code in its header and six strings as items; the exception has to
        // carry that code unchanged.
        f.server.Reply(request, c.code, {Str("anna"), Str("Sales"), Str("Orders"), Str(""), Str("ByName"), Str("")});
        try {
            if (c.modify)
                f.cursor->ModifyRecord(buffer, true, true);
            else
                f.cursor->AppendRecord(buffer, true);
            // Reached only when the call returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.what << ": nothing raised";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.code) << c.what;
        }
        // One more frame means the request went out once: an error the server answered with is
        // final, unlike a dropped connection.
        EXPECT_EQ(f.server.FrameCount(), before + 1) << c.what;
        EXPECT_TRUE(f.session->IsConnected()) << c.what;
        // The edit goes on: its lock stays recorded.
        EXPECT_EQ(f.cursor->LockedRecord(), 103u) << c.what;
        EXPECT_EQ(f.cursor->GetRecordNumber(), 3) << c.what;
    }
}

TEST(RemoteCursorRecords, AFailedPostKeepsTheCopiedBlobForTheRetry)
{
    RecordCursor f;
    std::uint8_t buffer[RecordBytes] = {};
    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, CloneReply(33000, Str("memo")));
    ASSERT_EQ(f.cursor->CloneCurrentRecord(buffer), 0);
    f.server.Reply(remote::REQUEST_APPENDRECORD, VELLUM_KEYVIOL, {Str(""), Str(""), Str(""), Str(""), Str(""), Str("")});
    EXPECT_EQ(CodeOf([&] { f.cursor->AppendRecord(buffer, true); }), VELLUM_KEYVIOL);
    // The buffer still refers to this local BLOB, so releasing it on failure would leave the retry
    // without its value.
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 1u);
    f.server.Reply(remote::REQUEST_APPENDRECORD, 0, Position(13, 113, 13, 13));
    f.cursor->AppendRecord(buffer, true);
    // Frame 6 is the refused append and frame 7 the retry. Equal items show that the first attempt
    // changed neither the record nor the BLOB that belongs to it.
    EXPECT_EQ(f.server.FrameItems(7), f.server.FrameItems(6)) << "the same record and value again";
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);
}

TEST(RemoteCursorRecords, DamagedRepliesAre15002AndLeaveTheBufferAlone)
{
    // Code and position are valid in these replies, so the damage lies in the record or BLOB items
    // that follow. A size has to match the length of its bytes item: I32(5) with four bytes fails,
    // and so does I32(3). I32(-1) reads as almost 4 GB when taken as unsigned.
    const std::vector<Bytes> head = Join({U16(0)}, Position(3, 103, 12, 3));
    const Bytes record = RecordOf(0, 'A', ServerBlob);
    struct Case {
        const char* what;
        std::vector<Bytes> reply;
    } cases[] = {
        {"a record item one byte short", Join(head, {Bytes(RecordBytes - 1, 0)})},
        {"a record item one byte long", Join(head, {Bytes(RecordBytes + 1, 0)})},
        {"no record item", head},
        {"a BLOB bytes item shorter than its size", Join(head, {record, I32(5), Str("hell")})},
        {"a BLOB bytes item longer than its size", Join(head, {record, I32(3), Str("hell")})},
        {"a BLOB size of 4 GB", Join(head, {record, I32(-1), Str("x")})},
        {"a BLOB size beyond the reply", Join(head, {record, I32(1 << 30), Str("x")})},
        {"a BLOB without its items", Join(head, {record})},
        {"a BLOB size of 2 bytes", Join(head, {record, U16(1), Str("x")})},
    };
    for (const Case& c : cases) {
        RecordCursor f;
        std::uint8_t buffer[RecordBytes];
        std::memset(buffer, 0xEE, sizeof buffer);
        const int before = f.server.FrameCount();
        f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, c.reply);
        EXPECT_EQ(CodeOf([&] { f.cursor->CloneCurrentRecord(buffer); }), VELLUM_UNCOMPRESS) << c.what;
        // The whole reply is checked before the caller's buffer is touched; it isn't even
        // zero-filled, as it is when there is no current record.
        EXPECT_EQ(Bytes(buffer, buffer + RecordBytes), Bytes(RecordBytes, 0xEE)) << c.what;
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u) << c.what;
        EXPECT_EQ(f.server.FrameCount(), before + 1) << c.what << ": not resent";
    }
    // A position reply cut short after an append.
    RecordCursor f;
    std::uint8_t buffer[RecordBytes] = {};
    // The reply stops after three counters, where a full position goes on with more items, its key
    // and its flags.
    f.server.Reply(remote::REQUEST_APPENDRECORD, 0, {I32(1), I32(1), I32(1)});
    EXPECT_EQ(CodeOf([&] { f.cursor->AppendRecord(buffer, true); }), VELLUM_UNCOMPRESS);
}

// A table of n BLOB fields, each 9 bytes after the record prefix.
struct ManyBlobs : LoggedIn {
    // For 129 fields the record has 9 + 9 * 129 = 1170 bytes: the prefix, then per field a
    // not-null byte and eight more.
    explicit ManyBlobs(int n) : fields(n), recordSize(static_cast<std::uint16_t>(9 + 9 * n))
    {
        TDataDirectory* sales = OpenSales();
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(CursorHandle)});
        cursor = std::make_unique<TDataCursor>(sales);
        cursor->SetTableName("Scans");
        std::vector<TFieldDescriptor> list;
        for (int i = 0; i < n; ++i) {
            const std::string name = "B" + std::to_string(i + 1);
            TFieldDescriptor d = testsupport::MakeField(static_cast<std::uint16_t>(i + 1), name.c_str(), fldBlob);
            d.Offset = static_cast<std::uint16_t>(9 + 9 * i);
            list.push_back(d);
        }
        const TableShape table = {list, recordSize, KeySize, {}, 12, static_cast<std::uint16_t>(n)};
        server.Reply(remote::REQUEST_OPENCURSOR, 0, Join(Join(TableState(table), Position(3, 103, 12, 3)), {U8(0)}));
        cursor->Open();
    }
    ~ManyBlobs()
    {
        server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        server.Reply(remote::REQUEST_FREECURSOR, 0);
        cursor.reset();
    }
    // The clone reply with the first `values` fields holding a one-byte value.
    std::vector<Bytes> CloneReply(int values)
    {
        Bytes record(recordSize, 0);
        std::vector<Bytes> blobs;
        for (int i = 0; i < values; ++i) {
            // Field i starts at 9 + 9 * i with its not-null byte, and the reference follows one
            // byte later: field 0 uses bytes 9 and 10, field 1 bytes 18 and 19. Fields past
            // `values` stay zero, so they are null and bring no BLOB items.
            record[9 + 9 * i] = 1;
            // Every field gets a reference of its own, -1000, -1001 and so on, and its index as
            // the value, so a mix-up between fields would show.
            PutI32(record.data() + 10 + 9 * i, -(1000 + i));
            blobs.push_back(I32(1));
            blobs.push_back(U8(static_cast<std::uint8_t>(i)));
        }
        return Join(Join(Join({U16(0)}, Position(3, 103, 12, 3)), {record}), blobs);
    }
    int fields;
    std::uint16_t recordSize;
    std::unique_ptr<TDataCursor> cursor;
};

TEST(RemoteCursorRecords, ACopyCarriesAtMost128Blobs)
{
    // One field more than the limit allows, so the same table serves both the refused and the
    // accepted copy.
    ManyBlobs f(129);
    std::vector<std::uint8_t> buffer(f.recordSize, 0xEE);
    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, f.CloneReply(129));
    EXPECT_EQ(CodeOf([&] { f.cursor->CloneCurrentRecord(buffer.data()); }), VELLUM_UNCOMPRESS);
    // No buffer is left from the refused copy, not even for the first 128 values, which were
    // within the limit.
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(f.recordSize, 0xEE));

    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, f.CloneReply(128));
    EXPECT_EQ(f.cursor->CloneCurrentRecord(buffer.data()), 0);
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 128u);
    std::uint8_t value = 0;
    std::uint32_t read = 0;
    // Field numbers start at 1, so field 128 is index 127 and holds the value 127.
    EXPECT_EQ(f.cursor->ReadBlob(128, buffer.data(), false, read, 1, &value, 0), 0);
    EXPECT_EQ(value, 127);
}

TEST(RemoteCursorRecords, ADropReconnectsOnceAndResendsThePostOnce)
{
    RecordCursor f;
    std::uint8_t buffer[RecordBytes] = {};
    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, CloneReply(33000, Str("memo")));
    ASSERT_EQ(f.cursor->CloneCurrentRecord(buffer), 0);
    // The server takes the append and closes the connection instead of replying.
    f.server.Step(remote::REQUEST_APPENDRECORD, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_APPENDRECORD, 0, Position(13, 113, 13, 13));
    f.cursor->AppendRecord(buffer, true);
    // The append, 28, appears twice with the reconnect, 0, between them: frames 6, 7 and 8.
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 25, 28, 0, 28}));
    EXPECT_EQ(f.server.FrameItems(7)[1], I32(77)) << "the session id";
    // The resent frame is the same byte for byte, so the request isn't built anew after the
    // reconnect.
    EXPECT_EQ(f.server.FrameBytes(8), f.server.FrameBytes(6));
    EXPECT_EQ(f.cursor->GetRecordCount(), 13);
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);

    // A second drop after the reconnect passes on; the edit's values stay for a retry.
    f.server.Reply(remote::REQUEST_CLONECURRECORD, 0, CloneReply(33000, Str("memo")));
    ASSERT_EQ(f.cursor->CloneCurrentRecord(buffer), 0);
    f.server.Step(remote::REQUEST_MODIFYRECORD, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    // The script drops the resent request as well; the client then raises VELLUM_REMOTECOMMLOST
    // rather than reconnecting a second time.
    f.server.Step(remote::REQUEST_MODIFYRECORD, "close");
    EXPECT_EQ(CodeOf([&] { f.cursor->ModifyRecord(buffer, true, true); }), VELLUM_REMOTECOMMLOST);
    EXPECT_EQ(f.Codes(13), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 25, 28, 0, 28, 25, 29, 0, 29}));
    EXPECT_FALSE(f.session->IsConnected());
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 1u);
    // The session is disconnected now, so the requests of the fixture's teardown need a reconnect
    // first; its reply goes in before f is destroyed.
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
}

}  // namespace
