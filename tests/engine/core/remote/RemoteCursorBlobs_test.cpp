// A remote cursor's BLOB access against scripted replies: a request for every operation with
// servers before 31100, one open and a local buffer from 31100 on, the values carried by a
// post, damaged replies, refused closes and a dropped connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/engine/core/remote/RemoteRecordFixture.h"

namespace {

using namespace remotetest;
using namespace vellum;

// The Notes reference in a record is either a block of the stored chain, a positive number, or the
// handle of an open buffer, a negative one. The tests tell the two states apart by it.
constexpr std::int32_t Block = 77;
constexpr std::int32_t BlobId = 5;
constexpr std::int32_t ServerBlob = -4242;

// Record 103 with its Notes chain starting at block 77, and the same with the server's buffer.
Bytes Stored() { return RecordOf(103, 'B', Block, BlobId); }
Bytes WithServerBlob() { return RecordOf(103, 'B', ServerBlob, BlobId); }

// Joins item lists in the order given, since the fixture's helpers return several items at once
// and a request is compared item by item.
std::vector<Bytes> Concat(std::initializer_list<std::vector<Bytes>> parts)
{
    std::vector<Bytes> all;
    for (const std::vector<Bytes>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Takes the length from the count that was read, because the bytes of a BLOB have no terminator.
std::string Text(const std::uint8_t* bytes, std::uint32_t n) { return std::string(reinterpret_cast<const char*>(bytes), n); }

// Walks one BLOB through open, read, write, truncate, size and close, and checks that each call
// sends exactly one request. Frames 0 to 4 belong to the fixture's setup, so the open is frame 5
// and the indexes rise by one per call up to the free-all at 11.
TEST(RemoteCursorBlobs, OlderServersTakeARequestForEveryOperation)
{
    for (std::int64_t version : {30800, 30900}) {
        RecordCursor f(version);
        Bytes buffer = Stored();
        // Starts at 99 so that the 0 expected after the open shows that the call wrote it.
        std::uint32_t size = 99;
        const std::vector<Bytes> handleAndField = {I32(CursorHandle), U16(NotesField)};

        f.server.Reply(remote::REQUEST_OPENBLOB, 0, Concat({{U16(0), WithServerBlob()}, Position(4, 104, 12, 4)}));
        // The server's reply hands back the record with its own handle in it, which must land in
        // the caller's buffer because the later requests send that record along. The position in
        // the reply moves the cursor from 3 to 4.
        ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, false, 2), 0);
        f.ExpectRequest(5, remote::REQUEST_OPENBLOB,
                        Concat({{I32(CursorHandle)}, At(3), {U16(NotesField), Stored(), U8(2), U8(0), U8(0)}}), "open");
        EXPECT_EQ(size, 0u) << "the size is asked for separately";
        EXPECT_EQ(buffer, WithServerBlob());
        EXPECT_EQ(f.cursor->GetRecordNumber(), 4);
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u) << "the server keeps the value";

        std::uint8_t read[16] = {};
        std::uint32_t count = 0;
        f.server.Reply(remote::REQUEST_GETBLOB, 0, {U16(VELLUM_ENDOFBLOB), I32(3), Str("abc")});
        // A short read is a result and not an exception: 10 bytes are asked for from offset 4, 3
        // arrive, and the count says how many of them are valid. In the request the offset stands
        // before the length.
        EXPECT_EQ(f.cursor->ReadBlob(NotesField, buffer.data(), false, count, 10, read, 4), VELLUM_ENDOFBLOB);
        f.ExpectRequest(6, remote::REQUEST_GETBLOB, Concat({handleAndField, {WithServerBlob(), I32(4), I32(10), U8(0)}}), "read");
        EXPECT_EQ(Text(read, count), "abc");

        const std::uint8_t xyz[] = {'x', 'y', 'z'};
        f.server.Reply(remote::REQUEST_PUTBLOB, 0, {U16(0), WithServerBlob()});
        // The arguments give the length before the offset, the request the offset 7 before the
        // length 3.
        EXPECT_EQ(f.cursor->WriteBlob(NotesField, buffer.data(), false, 3, xyz, 7), 0);
        f.ExpectRequest(7, remote::REQUEST_PUTBLOB,
                        Concat({handleAndField, {WithServerBlob(), I32(7), I32(3), Str("xyz"), U8(0)}}), "write");

        f.server.Reply(remote::REQUEST_TRUNCATEBLOB, 0, {U16(0), WithServerBlob()});
        EXPECT_EQ(f.cursor->TruncateBlob(NotesField, buffer.data(), false, 2), 0);
        f.ExpectRequest(8, remote::REQUEST_TRUNCATEBLOB, Concat({handleAndField, {WithServerBlob(), I32(2), U8(0)}}),
                        "truncate");

        f.server.Reply(remote::REQUEST_GETBLOBSIZE, 0, {U16(0), I32(2)});
        EXPECT_EQ(f.cursor->GetBlobSize(NotesField, buffer.data(), false, size), 0);
        f.ExpectRequest(9, remote::REQUEST_GETBLOBSIZE, Concat({handleAndField, {WithServerBlob(), U8(0)}}), "size");
        EXPECT_EQ(size, 2u);

        f.server.Reply(remote::REQUEST_FREEBLOB, 0, {U16(0), Stored()});
        // The reply to the close carries the record with block 77 again, and the buffer must take
        // it over, or the record would keep a handle that is no longer open.
        EXPECT_EQ(f.cursor->CloseBlob(NotesField, buffer.data(), false, false), 0);
        f.ExpectRequest(10, remote::REQUEST_FREEBLOB, Concat({handleAndField, {WithServerBlob(), U8(0), U8(0)}}), "close");
        EXPECT_EQ(buffer, Stored());

        // Free-all is asked for even when the caller says the server is done.
        f.server.Reply(remote::REQUEST_FREEALLBLOBS, 0);
        f.cursor->FreeBlobBuffers(true, true);
        f.ExpectRequest(11, remote::REQUEST_FREEALLBLOBS, {I32(CursorHandle), U8(1)}, "free all");

        // The server's result codes come back as results.
        f.server.Reply(remote::REQUEST_OPENBLOB, 0, {U16(VELLUM_OPENBLOBLIMIT)});
        // The refusal comes as the first item of a reply whose own code is 0, with no record
        // behind it, so the buffer must stay as it was.
        EXPECT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, true, 2), VELLUM_OPENBLOBLIMIT);
        EXPECT_EQ(buffer, Stored());
        f.server.Reply(remote::REQUEST_GETBLOB, 0, {U16(VELLUM_INVALIDBLOBHANDLE)});
        EXPECT_EQ(f.cursor->ReadBlob(NotesField, buffer.data(), false, count, 10, read, 0), VELLUM_INVALIDBLOBHANDLE);
        // The count still held 3 from the earlier read; a failed read has to clear it, or the
        // caller would take old bytes for new ones.
        EXPECT_EQ(count, 0u);
    }
}

// The open reply brings the entire value, so what follows works in memory until the last close or
// a post. The frame count is the proof: it stays at 6, five from the setup and one open, through
// the second open and all reads and writes.
TEST(RemoteCursorBlobs, NewerServersOpenOnceAndWorkOnTheLocalBuffer)
{
    for (std::int64_t version : {31100, 33000}) {
        RecordCursor f(version);
        Bytes buffer = Stored();
        std::uint32_t size = 0;

        f.server.Reply(remote::REQUEST_OPENBLOB, 0, {U16(0), WithServerBlob(), I32(5), Str("hello")});
        ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
        // Unlike the older form, this request carries no position, and the reply brings the size
        // and the bytes in its place.
        f.ExpectRequest(5, remote::REQUEST_OPENBLOB,
                        {I32(CursorHandle), U16(NotesField), Stored(), U8(1), U8(0), U8(0)}, "open");
        EXPECT_EQ(size, 5u);
        EXPECT_LT(NotesReference(buffer.data()), 0);
        // The record holds a local handle, while the server's handle is kept aside for the
        // requests that need it.
        EXPECT_NE(NotesReference(buffer.data()), ServerBlob) << "the cursor's own handle";
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 1u);

        // A second open, reads, writes, truncation and the size: no request.
        ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
        std::uint8_t read[8] = {};
        std::uint32_t count = 0;
        // Three bytes from offset 1 of "hello" are "ell". They end before the value does, so the
        // result is 0 and not the end of the BLOB.
        EXPECT_EQ(f.cursor->ReadBlob(NotesField, buffer.data(), false, count, 3, read, 1), 0);
        EXPECT_EQ(Text(read, count), "ell");
        const std::uint8_t j = 'J';
        EXPECT_EQ(f.cursor->WriteBlob(NotesField, buffer.data(), false, 1, &j, 0), 0);
        // The write at offset 0 made "Jello"; cut to 4 bytes it is "Jell". The read of 8 bytes
        // below gets those 4 and reports the end.
        EXPECT_EQ(f.cursor->TruncateBlob(NotesField, buffer.data(), false, 4), 0);
        EXPECT_EQ(f.cursor->GetBlobSize(NotesField, buffer.data(), false, size), 0);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(f.cursor->ReadBlob(NotesField, buffer.data(), false, count, 8, read, 0), VELLUM_ENDOFBLOB);
        EXPECT_EQ(Text(read, count), "Jell");
        EXPECT_EQ(f.server.FrameCount(), 6);

        // The first close keeps it open; the last frees the server's buffer and puts the chain
        // back (the unposted change is dropped).
        EXPECT_EQ(f.cursor->CloseBlob(NotesField, buffer.data(), false, false), 0);
        EXPECT_EQ(f.server.FrameCount(), 6);
        f.server.Reply(remote::REQUEST_FREEBLOB, 0, {U16(0), Stored()});
        // The request must name the server's handle, not the local one in the buffer, because the
        // server does not know the latter.
        EXPECT_EQ(f.cursor->CloseBlob(NotesField, buffer.data(), false, false), 0);
        f.ExpectRequest(6, remote::REQUEST_FREEBLOB,
                        {I32(CursorHandle), U16(NotesField), WithServerBlob(), U8(0), U8(0)}, "last close");
        EXPECT_EQ(buffer, Stored());
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);
        EXPECT_EQ(f.cursor->CloseBlob(NotesField, buffer.data(), false, false), VELLUM_INVALIDBLOBHANDLE);

        // Free-all only when the server has not done it.
        f.cursor->FreeBlobBuffers(true, true);
        // Still 7 frames: neither the close of a BLOB that is no longer open nor the free-all
        // before this line sent anything.
        EXPECT_EQ(f.server.FrameCount(), 7);
        f.server.Reply(remote::REQUEST_FREEALLBLOBS, 0);
        f.cursor->FreeBlobBuffers(false, false);
        f.ExpectRequest(7, remote::REQUEST_FREEALLBLOBS, {I32(CursorHandle), U8(0)}, "free temporary");

        // An edit's written value travels with the modify under the server's handle; its
        // temporary buffer goes with the post.
        f.server.Reply(remote::REQUEST_GETCURRECORD, 0, Concat({{U16(0)}, Position(3, 103, 12, 3), {Stored()}}));
        // Getting the record is frame 8 and the open frame 9, so the modify is looked for at 10.
        // The write between them sends nothing.
        ASSERT_EQ(f.cursor->GetCurrentRecord(buffer.data(), true), 0);
        f.server.Reply(remote::REQUEST_OPENBLOB, 0, {U16(0), WithServerBlob(), I32(3), Str("old")});
        ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, true, 2), 0);
        const std::uint8_t news[] = {'n', 'e', 'w', '!'};
        ASSERT_EQ(f.cursor->WriteBlob(NotesField, buffer.data(), false, 4, news, 0), 0);
        f.server.Reply(remote::REQUEST_MODIFYRECORD, 0, Position(3, 103, 12, 3));
        f.cursor->ModifyRecord(buffer.data(), true, true);
        // The record goes out with the server's handle in place of the local one. Behind it stand
        // the number of values, 1, and for that value the same handle, its 4 bytes' length and the
        // bytes "new!".
        f.ExpectRequest(10, remote::REQUEST_MODIFYRECORD,
                        Concat({{I32(CursorHandle)}, At(3),
                               {WithServerBlob(), U8(1), U8(1), I32(1), I32(ServerBlob), I32(4), Str("new!")}}),
                        "modify");
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);

        // A delete of a record with BLOB fields frees the local buffers without a request.
        buffer = Stored();
        f.server.Reply(remote::REQUEST_OPENBLOB, 0, {U16(0), WithServerBlob(), I32(0), Bytes()});
        // A value of no bytes still takes up an open buffer, which the delete has to release.
        ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(buffer[NotesOffset], 0) << "an empty value has none";
        f.server.Reply(remote::REQUEST_DELETERECORD, 0, Position(3, 104, 11, 4));
        f.cursor->DeleteRecord(buffer.data(), true);
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u);
        // The delete being the last frame shows that no separate request to free the BLOB followed
        // it.
        EXPECT_EQ(f.server.FrameCodes().back(), remote::REQUEST_DELETERECORD);
    }
}

// Each damaged reply must raise the error before anything is written: the record, the read buffer
// and the list of open BLOBs stay as they were. It must not be taken for a lost connection either,
// or the request would be sent a second time.
TEST(RemoteCursorBlobs, DamagedRepliesAre15002AndOpenNothing)
{
    // The version decides which form of reply the client expects: record, size and bytes from
    // 31100 on, record and position before. Some cases agree in themselves and fail only against
    // the call: 11 bytes with a size of 11 are well formed, but 10 were asked for and the read
    // buffer holds no more.
    struct Case {
        const char* what;
        std::int64_t version;
        std::uint16_t request;
        std::vector<Bytes> reply;
    } cases[] = {
        {"a BLOB bytes item shorter than its size", 33000, remote::REQUEST_OPENBLOB,
         {U16(0), WithServerBlob(), I32(5), Str("hell")}},
        {"a BLOB size of 4 GB", 33000, remote::REQUEST_OPENBLOB, {U16(0), WithServerBlob(), I32(-1), Str("x")}},
        {"a BLOB size beyond the reply", 33000, remote::REQUEST_OPENBLOB,
         {U16(0), WithServerBlob(), I32(1 << 30), Str("x")}},
        {"no value after the record", 31100, remote::REQUEST_OPENBLOB, {U16(0), WithServerBlob()}},
        {"a record item one byte short", 31100, remote::REQUEST_OPENBLOB,
         {U16(0), Bytes(RecordBytes - 1, 0), I32(0), Bytes()}},
        {"an older server's record item one byte long", 30900, remote::REQUEST_OPENBLOB,
         Concat({{U16(0), Bytes(RecordBytes + 1, 0)}, Position(3, 103, 12, 3)})},
        {"more bytes read than asked for", 30900, remote::REQUEST_GETBLOB, {U16(0), I32(11), Bytes(11, 'x')}},
        {"a bytes item other than the count read", 30900, remote::REQUEST_GETBLOB, {U16(0), I32(3), Str("ab")}},
        {"a 2-byte size", 30900, remote::REQUEST_GETBLOBSIZE, {U16(0), U16(2)}},
    };
    for (const Case& c : cases) {
        // A fresh cursor for each case, so that one failure cannot hide behind the state another
        // left.
        RecordCursor f(c.version);
        Bytes buffer = Stored();
        std::uint8_t read[10];
        // The pattern shows any byte written; zeros could be mistaken for data that was copied.
        std::memset(read, 0xEE, sizeof read);
        std::uint32_t n = 0;
        const int before = f.server.FrameCount();
        f.server.Reply(c.request, 0, c.reply);
        // Turns the exception into its code, so that one comparison serves all three operations.
        const EngineCode code = CodeOf([&] {
            if (c.request == remote::REQUEST_OPENBLOB)
                f.cursor->OpenBlob(NotesField, buffer.data(), false, false, n, false, 1);
            else if (c.request == remote::REQUEST_GETBLOB)
                f.cursor->ReadBlob(NotesField, buffer.data(), false, n, 10, read, 0);
            else
                f.cursor->GetBlobSize(NotesField, buffer.data(), false, n);
        });
        EXPECT_EQ(code, VELLUM_UNCOMPRESS) << c.what;
        EXPECT_EQ(buffer, Stored()) << c.what;
        EXPECT_EQ(f.cursor->GetOpenBlobCount(), 0u) << c.what;
        EXPECT_EQ(Bytes(read, read + 10), Bytes(10, 0xEE)) << c.what;
        // Exactly one frame more than before the call, counted from before since the setup has
        // sent its own.
        EXPECT_EQ(f.server.FrameCount(), before + 1) << c.what << ": not resent";
    }
}

// The server may refuse a close in two ways, with a result code inside a sound reply or with an
// error reply. Either way the local buffer, its handle and its bytes must survive, so that the
// caller can go on reading or close again.
TEST(RemoteCursorBlobs, ARefusedLastCloseLeavesTheBlobOpen)
{
    RecordCursor f;
    Bytes buffer = Stored();
    std::uint32_t size = 0;
    f.server.Reply(remote::REQUEST_OPENBLOB, 0, {U16(0), WithServerBlob(), I32(2), Str("hi")});
    ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
    // The local handle is kept to check that a refused close does not put the stored block back
    // into the record.
    const std::int32_t own = NotesReference(buffer.data());

    f.server.Reply(remote::REQUEST_FREEBLOB, 0, {U16(VELLUM_INVALIDBLOBHANDLE)});
    // The result item of a reply whose own code is 0 comes back as the return value.
    EXPECT_EQ(f.cursor->CloseBlob(NotesField, buffer.data(), false, false), VELLUM_INVALIDBLOBHANDLE);
    EXPECT_EQ(NotesReference(buffer.data()), own);
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 1u);

    f.server.Reply(remote::REQUEST_FREEBLOB, VELLUM_REMOTENODB, {Str(""), Str(""), Str(""), Str(""), Str(""), Str("")});
    // Here the code of the reply itself is an error, and it reaches the caller as an exception.
    EXPECT_EQ(CodeOf([&] { f.cursor->CloseBlob(NotesField, buffer.data(), false, false); }), VELLUM_REMOTENODB);
    EXPECT_EQ(NotesReference(buffer.data()), own);
    std::uint8_t read[2] = {};
    std::uint32_t count = 0;
    // Read from the local buffer, so no reply is scripted for it.
    EXPECT_EQ(f.cursor->ReadBlob(NotesField, buffer.data(), false, count, 2, read, 0), 0);
    EXPECT_EQ(Text(read, count), "hi");

    // Without the server's close, or for a buffer the server never opened, nothing is sent.
    EXPECT_EQ(f.cursor->CloseBlob(NotesField, buffer.data(), false, true), 0);
    // The local close alone restores block 77, which the cursor must have remembered from the
    // open, as no reply brought it back.
    EXPECT_EQ(buffer, Stored());
    // Five setup frames, the open and the two refused closes make 8; the read and the final close
    // added none.
    EXPECT_EQ(f.server.FrameCount(), 8);
}

TEST(RemoteCursorBlobs, AtMost128OpenBuffers)
{
    RecordCursor f;
    // Every open gets a record buffer of its own, because a second open of the same one would
    // reuse its entry and never reach the limit.
    std::vector<Bytes> buffers(129, WithServerBlob());
    std::uint32_t size = 0;
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffers[i].data(), false, true, size, true, 2), 0) << i;
    // The 129th open is refused by result and must leave its record untouched.
    EXPECT_EQ(f.cursor->OpenBlob(NotesField, buffers[128].data(), false, true, size, true, 2), VELLUM_OPENBLOBLIMIT);
    EXPECT_EQ(buffers[128], WithServerBlob());
    Bytes stored = Stored();
    // A record with a stored block would need a request to the server, and the limit has to be
    // checked before that is sent.
    EXPECT_EQ(f.cursor->OpenBlob(NotesField, stored.data(), false, false, size, true, 2), VELLUM_OPENBLOBLIMIT);
    // A handle the cursor did not hand out is refused, never followed.
    EXPECT_EQ(f.cursor->OpenBlob(NotesField, buffers[128].data(), false, false, size, true, 2),
              VELLUM_INVALIDBLOBOFFSET);
    // Only the setup's five frames: the 128 opens that succeeded were local as well.
    EXPECT_EQ(f.server.FrameCount(), 5) << "refused before any request";
}

// A request is sent again after a reconnect, but only once. The open must then count as one, and a
// second drop must reach the caller instead of starting another round.
TEST(RemoteCursorBlobs, ADropDuringTheOpenResendsItOnce)
{
    RecordCursor f;
    Bytes buffer = Stored();
    std::uint32_t size = 0;
    f.server.Step(remote::REQUEST_OPENBLOB, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_OPENBLOB, 0, {U16(0), WithServerBlob(), I32(2), Str("hi")});
    ASSERT_EQ(f.cursor->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
    // Codes 82, 1, 5, 14 and 15 are the setup, 62 is the open, 0 the reconnect, and then the open
    // once more.
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 62, 0, 62}));
    // The repeated frame is the same byte for byte, so the record sent must not have been changed
    // by the failed try.
    EXPECT_EQ(f.server.FrameBytes(7), f.server.FrameBytes(5));
    EXPECT_EQ(size, 2u);
    // One buffer, not two: the try that was cut off left nothing open.
    EXPECT_EQ(f.cursor->GetOpenBlobCount(), 1u);

    // An older server's read: a second drop passes on.
    RecordCursor old(30900);
    Bytes other = WithServerBlob();
    std::uint8_t read[4];
    std::uint32_t count = 0;
    old.server.Step(remote::REQUEST_GETBLOB, "close");
    old.server.Reply(remote::REQUEST_RECONNECT, 0);
    // The repeated read is dropped as well. The codes below end with the second 65, with no second
    // reconnect in between.
    old.server.Step(remote::REQUEST_GETBLOB, "close");
    EXPECT_EQ(CodeOf([&] { old.cursor->ReadBlob(NotesField, other.data(), false, count, 4, read, 0); }),
              VELLUM_REMOTECOMMLOST);
    EXPECT_EQ(old.Codes(8), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 65, 0, 65}));
    // After the second drop the session is left disconnected.
    EXPECT_FALSE(old.session->IsConnected());
    // No call follows in the test, so this reply can only serve a reconnect made while the objects
    // are destroyed.
    old.server.Reply(remote::REQUEST_RECONNECT, 0);
}

}  // namespace
