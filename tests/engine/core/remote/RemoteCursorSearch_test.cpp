// A remote cursor's key search, ranges, record blocks and positioning on another cursor or a
// bookmark, against scripted replies for a table with a unique index on one string field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Every test scripts a reply, moves the cursor by key, range, block, bookmark or another cursor,
// and checks the request items, the resulting State and the number of frames. A moving request
// sends the position it starts from, and its reply supplies the new one, even when the key or
// record wasn't found. Read-ahead records belong to the old position, so a move has to drop them.
// Moves() holds four of these requests as data, so the read-ahead and the reconnect tests run over
// the same set. Each cursor still open needs its close and free replies queued before it is
// destroyed.
constexpr std::uint16_t RecordBytes = 32;
constexpr std::uint16_t NameOffset = FirstFieldOffset;

TFieldDescriptor NameField()
{
    // It fills the record.
    TFieldDescriptor field = testsupport::MakeField(1, "Name", fldString, RecordBytes - NameOffset - 2);
    // The field starts at the record prefix's end and, with a length of 32 minus the prefix and 2,
    // reaches the last byte.
    field.Offset = NameOffset;
    return field;
}

// Not-null byte and the field's key bytes.
const int KeySize = FieldKeySize(NameField()) + 1;

// Name in records of 32 bytes; a unique primary index on it.
const TableShape Table = {{NameField()}, RecordBytes, static_cast<std::uint16_t>(KeySize), {1}, 12};
const PositionItems Position{static_cast<std::size_t>(KeySize)};

Bytes Record(std::uint8_t fill) { return Bytes(RecordBytes, fill); }

// n read-ahead records numbered from first, each code 0, its position and its record.
std::vector<Bytes> Records(int first, int n)
{
    std::vector<Bytes> items;
    for (int number = first; number < first + n; ++number) {
        items.push_back(U16(0));
        // The number serves as key byte and record fill too: record 4 has physical number 104, a
        // key of 4s and a record of 4s.
        Append(items, Position(number, number + 100, 12, static_cast<std::uint8_t>(number)));
        items.push_back(Record(static_cast<std::uint8_t>(number)));
    }
    return items;
}

// The key the client builds for a name: the not-null byte, then the characters.
Bytes NameKey(const std::string& name)
{
    // The rest of the key stays zero. The copy below isn't bounded, so a name may have at most
    // KeySize - 1 characters.
    Bytes key(static_cast<std::size_t>(KeySize), 0);
    key[0] = 1;
    std::memcpy(key.data() + 1, name.data(), name.size());
    return key;
}

Bytes NameRecord(const std::string& name)
{
    Bytes record(RecordBytes, 0);
    // The same not-null byte and characters as in NameKey, but at the field's place in a record.
    // The client has to turn this record into exactly the key that NameKey gives. A name longer
    // than the bytes after the not-null byte would run past the buffer.
    record[NameOffset] = 1;
    std::memcpy(record.data() + NameOffset + 1, name.data(), name.size());
    return record;
}

// The first request after the open is frame 5 (connect, login, directory, twin, open).
constexpr int FirstRequest = 5;

struct SearchCursor : LoggedIn {
    explicit SearchCursor(std::int64_t version = 33000, std::uint8_t slot = 0) : LoggedIn(version)
    {
        sales = OpenSales();
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(500)});
        cursor = std::make_unique<TDataCursor>(sales);
        cursor->SetTableName("Orders");
        std::vector<Bytes> reply = TableState(Table, version);
        // In record-number order a position key is a 4-byte number instead of an index key, so the
        // reply's key has to have that size or the open would be refused.
        const std::size_t keySize = slot == RecordNumberOrder ? 4 : static_cast<std::size_t>(KeySize);
        Append(reply, PositionItems{keySize}(0, 0, 12, 0, true));
        reply.push_back(U8(slot));
        server.Reply(remote::REQUEST_OPENCURSOR, 0, reply);
        cursor->Open();
    }
    ~SearchCursor()
    {
        server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        server.Reply(remote::REQUEST_FREECURSOR, 0);
        cursor.reset();
    }
    // A second cursor on the table, twin 600, standing on record number 9.
    std::unique_ptr<TDataCursor> Another()
    {
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(600)});
        auto other = std::make_unique<TDataCursor>(sales);
        other->SetTableName("Orders");
        // This open reply has no table state, only position and slot, because the first cursor
        // already has the table open in the same directory. The two requests here take two frames,
        // which shifts a test's own request to FirstRequest + 2.
        server.Reply(remote::REQUEST_OPENCURSOR, 0, Join(Position(9, 109, 12, 9), {U8(0)}));
        other->Open();
        return other;
    }
    // Serves five read-ahead records and takes two of them.
    void StartReadAhead()
    {
        cursor->SetReadAheadCount(5);
        server.Reply(remote::REQUEST_GETNEXTRECORD, 0, Records(1, 5));
        // After these two calls the cursor stands on record 2, and 3, 4 and 5 are saved. Only one
        // frame was used.
        cursor->GetNextRecord(nullptr);
        cursor->GetNextRecord(nullptr);
    }
    std::vector<Bytes> Request(int n) { return server.FrameItems(n); }

    TDataDirectory* sales = nullptr;
    std::unique_ptr<TDataCursor> cursor;
};

// Where the cursor stands: number, physical number, count, BOF, EOF.
struct State {
    std::int32_t number, physical, count;
    bool bof, eof;
    // The defaulted comparison covers all five members, so one EXPECT_EQ checks the whole
    // position, and the stream operator below makes a mismatch readable, such as "3/103/3 EOF".
    bool operator==(const State&) const = default;
};
std::ostream& operator<<(std::ostream& out, const State& s)
{
    return out << s.number << "/" << s.physical << "/" << s.count << (s.bof ? " BOF" : "") << (s.eof ? " EOF" : "");
}
State StateOf(const TDataCursor& c)
{
    return {c.GetRecordNumber(), c.GetPhysicalRecordNumber(), c.GetRecordCount(), c.AtBof(), c.AtEof()};
}

// The key of the position the open reports, all zeros. Together with BOF 1 and EOF 0 it is what a
// request sends when it is the first after the open.
const Bytes OpenKey = Bytes(static_cast<std::size_t>(KeySize), 0);

TEST(RemoteCursorSearch, FindKeySendsTheKeyBuiltHereAndTakesThePosition)
{
    struct Case {
        const char* what;
        // True passes a finished key, false a record from which the client has to build the key;
        // the request must be the same either way.
        bool keyGiven;
        std::string name;
        bool recordOut;
        std::uint8_t partial;
        bool nearest;
        std::int32_t fields;
        // The found byte, the position and, only if a record was asked for, the record.
        std::vector<Bytes> reply;
        bool found;
        State state;
    } cases[] = {
        {"a key, found", true, "Anna", false, 0, false, 1, Join({U8(1)}, Position(4, 104, 12, 4)), true,
         {4, 104, 12, false, false}},
        {"a record buffer, the record copied out", false, "Bert", true, 0, true, 1,
         Join(Join({U8(1)}, Position(5, 105, 12, 5)), {Record(5)}), true, {5, 105, 12, false, false}},
        {"a partial key, not found, on the next record", true, "Ca", false, 2, true, 0,
         Join({U8(0)}, Position(6, 106, 12, 6)), false, {6, 106, 12, false, false}},
        {"beyond the last key, on the last record", false, "Zed", true, 0, true, 1,
         Join(Join({U8(0)}, Position(12, 112, 12, 12)), {Record(12)}), false, {12, 112, 12, false, false}},
        {"an empty view", true, "Anna", false, 0, true, 1, Join({U8(0)}, Position(0, 0, 0, 0, true, true)), false,
         {0, 0, 0, true, true}},
    };
    // No version gate: the request is the same for the oldest and the newest server.
    for (std::int64_t version : {30300, 33000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(version));
            // A new cursor for each pass keeps the request at frame 5 and the starting position at
            // that of the open.
            SearchCursor f(version);
            f.server.Reply(remote::REQUEST_FIND, 0, c.reply);
            const Bytes source = c.keyGiven ? NameKey(c.name) : NameRecord(c.name);
            // Filled with 0xEE so that the comparison with the reply's record can't succeed by
            // chance.
            Bytes out(RecordBytes, 0xEE);
            const bool found = f.cursor->FindKey(c.keyGiven, source.data(), c.recordOut ? out.data() : nullptr,
                                                 c.partial, c.nearest, c.fields);
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(StateOf(*f.cursor), c.state);
            // After the position come the search key, the number of fields, and the nearest,
            // partial and record flags. For "Ca" that is 0 fields, nearest 1, partial 2, record 0.
            EXPECT_EQ(f.Request(FirstRequest),
                      (std::vector<Bytes>{I32(500), OpenKey, U8(1), U8(0), NameKey(c.name), I32(c.fields),
                                          U8(c.nearest), U8(c.partial), U8(c.recordOut)}));
            if (c.recordOut) {
                EXPECT_EQ(out, c.reply.back());
                // The record goes to the caller's buffer and to the cursor's own current record
                // alike.
                EXPECT_EQ(Bytes(f.cursor->CurrentRecord()->GetBuffer(), f.cursor->CurrentRecord()->GetBuffer() + RecordBytes),
                          c.reply.back());
            }
            std::uint8_t bookmark[KeyBufferSize] = {};
            f.cursor->GetBookmark(bookmark);
            // A position ends with key, BOF and EOF, so its key is the third item from the end, or
            // the fourth when a record follows. The bookmark has to equal that key.
            EXPECT_EQ(Bytes(bookmark, bookmark + KeySize), c.reply[c.reply.size() - (c.recordOut ? 4 : 3)]);
            EXPECT_EQ(f.cursor->GetLastRequestCode(), remote::REQUEST_FIND);
        }
    }
}

TEST(RemoteCursorSearch, SetRangeSendsBothKeysAndMarksTheRangeActive)
{
    // A bound that isn't given goes out as a zero key with 0 fields, so the request keeps the same
    // eight items.
    const Bytes none(static_cast<std::size_t>(KeySize), 0);
    struct Case {
        const char* what;
        bool keysGiven;
        const char* start;
        std::int32_t startFields;
        const char* end;
        std::int32_t endFields;
        // Number and count are relative to the range: in the first case the cursor is on number 1
        // of 3, although that record's physical number is 102.
        std::vector<Bytes> reply;
        Bytes startKey, endKey;
        State state;
    } cases[] = {
        {"two keys", true, "B", 1, "D", 1, Position(1, 102, 3, 2, true), NameKey("B"), NameKey("D"),
         {1, 102, 3, true, false}},
        {"a start record, no end", false, "Carl", 0, nullptr, 0, Position(0, 0, 0, 0, true, true), NameKey("Carl"),
         none, {0, 0, 0, true, true}},
        {"no start, an end record", false, nullptr, 0, "Dora", 1, Position(1, 101, 7, 1, true), none,
         NameKey("Dora"), {1, 101, 7, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCursor f;
        f.server.Reply(remote::REQUEST_SETRANGE, 0, c.reply);
        auto source = [&](const char* name) { return c.keysGiven ? NameKey(name) : NameRecord(name); };
        // The buffers are held in locals because SetRange gets plain pointers, which have to stay
        // valid during the call.
        const Bytes start = c.start != nullptr ? source(c.start) : Bytes();
        const Bytes end = c.end != nullptr ? source(c.end) : Bytes();
        f.cursor->SetRange(c.keysGiven, c.start != nullptr ? start.data() : nullptr, c.startFields,
                           c.end != nullptr ? end.data() : nullptr, c.endFields);
        EXPECT_TRUE(f.cursor->RangeActive());
        EXPECT_EQ(StateOf(*f.cursor), c.state);
        EXPECT_EQ(f.Request(FirstRequest), (std::vector<Bytes>{I32(500), OpenKey, U8(1), U8(0), c.startKey,
                                                               I32(c.startFields), c.endKey, I32(c.endFields)}));
        // The range goes again with its reset.
        f.server.Reply(remote::REQUEST_RESETRANGE, 0, Position(1, 101, 12, 1, true));
        // The reset's reply brings the full count of 12 back in place of the range's count.
        f.cursor->ResetRange();
        EXPECT_FALSE(f.cursor->RangeActive());
        EXPECT_EQ(f.cursor->GetRecordCount(), 12);
    }
}

TEST(RemoteCursorSearch, ReadRecordBlockDeliversAtMostTheCountAsked)
{
    // The end entry has its own position, with a count of 3 and EOF set, and no record item.
    const std::vector<Bytes> eof = Join({U16(VELLUM_EOF)}, Position(3, 103, 3, 3, false, true));
    struct Case {
        const char* what;
        std::int32_t asked;
        std::vector<Bytes> reply;
        EngineCode code;
        std::int32_t delivered;
        State state;
    } cases[] = {
        {"five asked of a view of three", 5, Join(Records(1, 3), eof), VELLUM_EOF, 3, {3, 103, 3, false, true}},
        {"three asked, three there", 3, Records(1, 3), 0, 3, {3, 103, 12, false, false}},
        {"at the end already", 2, eof, VELLUM_EOF, 0, {3, 103, 3, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCursor f;
        f.server.Reply(remote::REQUEST_READRECORDBLOCK, 0, c.reply);
        std::vector<std::uint8_t> buffers(static_cast<std::size_t>(c.asked) * RecordBytes, 0xEE);
        // The count goes in as the number asked for and comes back as the number delivered, 5 and
        // 3 in the first case.
        std::int32_t count = c.asked;
        EXPECT_EQ(f.cursor->ReadRecordBlock(count, buffers.data()), c.code);
        EXPECT_EQ(count, c.delivered);
        // The state comes from the last entry of the reply: from the end entry if there is one,
        // otherwise from the last record.
        EXPECT_EQ(StateOf(*f.cursor), c.state);
        EXPECT_EQ(f.Request(FirstRequest), (std::vector<Bytes>{I32(500), OpenKey, U8(1), U8(0), I32(c.asked)}));
        for (int i = 0; i < c.delivered; ++i)
            EXPECT_EQ(Bytes(buffers.begin() + i * RecordBytes, buffers.begin() + (i + 1) * RecordBytes), Record(static_cast<std::uint8_t>(i + 1)));
        if (c.code != 0) {
            // In both cases that reach the end fewer records are delivered than asked (3 of 5, 0
            // of 2), so the buffer after the last record exists and can be compared.
            EXPECT_EQ(Bytes(buffers.begin() + c.delivered * RecordBytes, buffers.begin() + (c.delivered + 1) * RecordBytes),
                      Bytes(RecordBytes, 0))
                << "the buffer of the end is zero-filled";
        }
        EXPECT_EQ(f.cursor->GetLastRequestCode(), remote::REQUEST_READRECORDBLOCK);
        // The block is no read-ahead: the next record is asked for.
        f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, Records(4, 1));
        f.cursor->GetNextRecord(nullptr);
        // The block was frame 5 and the next record frame 6, which makes seven frames. Had the
        // block been kept as read-ahead, there could be six.
        EXPECT_EQ(f.server.FrameCount(), FirstRequest + 2);
    }
    // Nothing asked, nothing sent.
    SearchCursor f;
    std::int32_t count = 0;
    EXPECT_EQ(f.cursor->ReadRecordBlock(count, nullptr), 0);
    EXPECT_EQ(count, 0);
    // The count equals FirstRequest, the five frames of the open, so a block of zero is answered
    // locally, even with a null buffer.
    EXPECT_EQ(f.server.FrameCount(), FirstRequest);
}

TEST(RemoteCursorSearch, SetToCursorNamesTheOtherTwinAndItsPosition)
{
    struct Case {
        const char* what;
        std::uint16_t result;
        std::vector<Bytes> position;
        State state;
    } cases[] = {
        {"the other's record", 0, Position(9, 109, 12, 9), {9, 109, 12, false, false}},
        {"the record is not in this view", VELLUM_RECNOTFOUND, Position(3, 103, 4, 3), {3, 103, 4, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCursor f;
        std::unique_ptr<TDataCursor> other = f.Another();
        f.server.Reply(remote::REQUEST_SETTOCURSOR, 0, Join({U16(c.result)}, c.position));
        // Not found is returned as a code and not raised, and the cursor still takes the position
        // in the reply, 3 of 4.
        EXPECT_EQ(f.cursor->SetToCursor(*other), c.result);
        EXPECT_EQ(StateOf(*f.cursor), c.state);
        // The request holds two positions: this cursor's own after handle 500, then the other's
        // after handle 600, with its key of 9s and both flags 0.
        EXPECT_EQ(f.Request(FirstRequest + 2), (std::vector<Bytes>{I32(500), OpenKey, U8(1), U8(0), I32(600),
                                                                   Bytes(static_cast<std::size_t>(KeySize), 9),
                                                                   U8(0), U8(0)}));
        EXPECT_EQ(StateOf(*other), (State{9, 109, 12, false, false})) << "the other cursor stays";
        f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        f.server.Reply(remote::REQUEST_FREECURSOR, 0);
        other.reset();
    }
    // A closed cursor has no twin to name: not found, nothing sent.
    SearchCursor f;
    std::unique_ptr<TDataCursor> other = f.Another();
    f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
    other->Close(false);
    // Counted after the close, since Close sends a request of its own.
    const int frames = f.server.FrameCount();
    EXPECT_EQ(f.cursor->SetToCursor(*other), VELLUM_RECNOTFOUND);
    EXPECT_EQ(f.server.FrameCount(), frames);
    // The cursor is closed already, so destroying it sends only the free request.
    f.server.Reply(remote::REQUEST_FREECURSOR, 0);
    other.reset();
}

TEST(RemoteCursorSearch, SetToBookmarkSendsTheBookmarkAndItsFlags)
{
    struct Case {
        const char* what;
        // The slot of the open decides how long a bookmark is, KeySize bytes or 4 in record-number
        // order.
        std::uint8_t slot;
        bool keepFlags, insideRead;
        std::uint8_t found;
        std::vector<Bytes> position;
        State state;
    } cases[] = {
        {"an index key, found", 0, false, false, 1, Position(7, 107, 12, 7), {7, 107, 12, false, false}},
        {"an index key, gone, on the next", 0, false, true, 0, Position(8, 108, 11, 8), {8, 108, 11, false, false}},
        {"keep-flags", 0, true, false, 1, Position(1, 101, 12, 1, true), {1, 101, 12, true, false}},
        {"a record number", RecordNumberOrder, false, false, 1, PositionItems{4}(2, 107, 12, 7),
         {2, 107, 12, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCursor f(33000, c.slot);
        const int size = c.slot == RecordNumberOrder ? 4 : KeySize;
        // SetToBookmark gets only a pointer, so the client has to take the length from the current
        // order; a wrong length would show in the bookmark item of the request.
        const Bytes bookmark(static_cast<std::size_t>(size), 7);
        f.server.Reply(remote::REQUEST_SETTOBOOKMARK, 0, Join({U8(c.found)}, c.position));
        EXPECT_EQ(f.cursor->SetToBookmark(bookmark.data(), c.keepFlags, c.insideRead), c.found != 0);
        EXPECT_EQ(StateOf(*f.cursor), c.state);
        // Unlike the other moves, this request leaves out the cursor's own position, as the
        // bookmark takes its place.
        EXPECT_EQ(f.Request(FirstRequest), (std::vector<Bytes>{I32(500), bookmark, U8(c.keepFlags), U8(c.insideRead)}));
    }
}

TEST(RemoteCursorSearch, RecordNumberOrderHasNoKeySearchAndNoRange)
{
    SearchCursor f(33000, RecordNumberOrder);
    const Bytes key = NameKey("Anna");
    // Nearest is set here, and still no request goes out: a position in this order is a record
    // number, which can't be compared with a name key.
    EXPECT_FALSE(f.cursor->FindKey(true, key.data(), nullptr, 0, true, 1));
    f.cursor->SetRange(true, key.data(), 1, key.data(), 1);
    EXPECT_FALSE(f.cursor->RangeActive());
    EXPECT_EQ(f.server.FrameCount(), FirstRequest) << "no request";
}

// Each request that moves the cursor, with a reply that fits it.
struct Move {
    const char* what;
    std::uint16_t code;
    std::vector<Bytes> reply;
    std::function<void(SearchCursor&)> run;
};

std::vector<Move> Moves()
{
    // Static, so that the lambdas below can use it without a capture and it still exists when they
    // run after this function has returned. The four replies all end on record number 4, which
    // lets the callers check one value for every move.
    static const Bytes key = NameKey("Anna");
    return {
        {"find", remote::REQUEST_FIND, Join({U8(1)}, Position(4, 104, 12, 4)),
         [](SearchCursor& f) { f.cursor->FindKey(true, key.data(), nullptr, 0, true, 1); }},
        {"range", remote::REQUEST_SETRANGE, Position(4, 104, 5, 4),
         [](SearchCursor& f) { f.cursor->SetRange(true, key.data(), 1, key.data(), 1); }},
        {"record block", remote::REQUEST_READRECORDBLOCK, Records(4, 1),
         [](SearchCursor& f) {
             // The count is an in-out argument, so it needs a variable; one record of room is
             // enough for the one record in the reply.
             std::int32_t count = 1;
             std::uint8_t buffer[RecordBytes];
             f.cursor->ReadRecordBlock(count, buffer);
         }},
        {"bookmark", remote::REQUEST_SETTOBOOKMARK, Join({U8(1)}, Position(4, 104, 12, 4)),
         [](SearchCursor& f) { f.cursor->SetToBookmark(key.data(), false, false); }},
    };
}

TEST(RemoteCursorSearch, AMoveDropsTheReadAhead)
{
    for (const Move& m : Moves()) {
        SCOPED_TRACE(m.what);
        SearchCursor f;
        // This is frame 5, the move is frame 6, and the request for the next record has to be
        // frame 7.
        f.StartReadAhead();
        f.server.Reply(m.code, 0, m.reply);
        m.run(f);
        EXPECT_EQ(f.cursor->GetRecordNumber(), 4);
        // Three records were left in the read-ahead; they no longer follow the position.
        f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, Records(5, 1));
        std::uint8_t buffer[RecordBytes];
        ASSERT_EQ(f.cursor->GetNextRecord(buffer), 0);
        EXPECT_EQ(f.server.FrameCount(), FirstRequest + 3);
        EXPECT_EQ(f.Request(FirstRequest + 2)[1], Bytes(static_cast<std::size_t>(KeySize), 4))
            << "asked from the new position";
        // A record left in the read-ahead would show as 3, the next one after the two already
        // taken.
        EXPECT_EQ(buffer[0], 5);
    }
    // A set-to-cursor as well.
    SearchCursor f;
    std::unique_ptr<TDataCursor> other = f.Another();
    f.StartReadAhead();
    f.server.Reply(remote::REQUEST_SETTOCURSOR, 0, Join({U16(0)}, Position(9, 109, 12, 9)));
    f.cursor->SetToCursor(*other);
    f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, Records(10, 1));
    f.cursor->GetNextRecord(nullptr);
    // The other cursor takes frames 5 and 6, the read-ahead 7, the move 8 and the next record 9,
    // ten in all.
    EXPECT_EQ(f.server.FrameCount(), FirstRequest + 5);
    EXPECT_EQ(f.cursor->GetRecordNumber(), 10);
    f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
    f.server.Reply(remote::REQUEST_FREECURSOR, 0);
    other.reset();
}

TEST(RemoteCursorSearch, ADroppedConnectionReconnectsAndResendsOnce)
{
    for (const Move& m : Moves()) {
        SCOPED_TRACE(m.what);
        SearchCursor f;
        // The connection closes instead of a reply. The reconnect and the reply to the repeated
        // request follow in the script in the order the client needs them.
        f.server.Step(m.code, "close");
        f.server.Reply(remote::REQUEST_RECONNECT, 0);
        f.server.Reply(m.code, 0, m.reply);
        m.run(f);
        EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, m.code, 0, m.code}));
        EXPECT_EQ(f.Request(FirstRequest + 1)[1], I32(77)) << "the session id";
        // Frame 5 is the first attempt and frame 7 the repeat, and both have the same bytes,
        // starting position included.
        EXPECT_EQ(f.server.FrameBytes(FirstRequest + 2), f.server.FrameBytes(FirstRequest));
        EXPECT_EQ(f.cursor->GetRecordNumber(), 4);

        // A second drop after the reconnect passes on.
        f.server.Step(m.code, "close");
        f.server.Reply(remote::REQUEST_RECONNECT, 0);
        f.server.Step(m.code, "close");
        EXPECT_EQ(CodeOf([&] { m.run(f); }), VELLUM_REMOTECOMMLOST);
        // The second run adds the request, the reconnect and the repeat, frames 8 to 10, and
        // nothing after them.
        EXPECT_EQ(f.Codes(FirstRequest + 6).size(), static_cast<std::size_t>(FirstRequest + 6));
        EXPECT_EQ(f.cursor->GetRecordNumber(), 4) << "the position stays";
        // The session is down after the second drop, so destroying the cursor has to reconnect
        // before its close and free requests can go out.
        f.server.Reply(remote::REQUEST_RECONNECT, 0);
    }
}

TEST(RemoteCursorSearch, HostileRepliesAre15002)
{
    const Bytes key = NameKey("Anna");
    // Asks for the record only when told to, since whether a record item is required depends on
    // the request and not on the reply.
    auto find = [&](SearchCursor& f, bool record) {
        Bytes out(RecordBytes);
        f.cursor->FindKey(true, key.data(), record ? out.data() : nullptr, 0, true, 1);
    };
    // The number asked is passed by value, so the call can write the delivered count into this
    // copy.
    auto block = [](SearchCursor& f, std::int32_t asked) {
        std::vector<std::uint8_t> buffers(static_cast<std::size_t>(asked) * RecordBytes);
        f.cursor->ReadRecordBlock(asked, buffers.data());
    };
    // Without a leading item, because these replies begin differently: a found byte, a result code
    // or nothing. The cases join it to whichever they need.
    const std::vector<Bytes> longKey = {I32(1), I32(1), I32(1), I32(1), I32(0), I64(0), I32(1), Bytes(600, 1), U8(0), U8(0)};
    const std::vector<Bytes> eof = Join({U16(VELLUM_EOF)}, Position(3, 103, 3, 3, false, true));
    struct Case {
        const char* what;
        std::uint16_t code;
        std::vector<Bytes> reply;
        std::function<void(SearchCursor&)> run;
    } cases[] = {
        {"find: a 600-byte position key", remote::REQUEST_FIND, Join({U8(1)}, longKey), [&](SearchCursor& f) { find(f, false); }},
        {"find: a 2-byte found item", remote::REQUEST_FIND, Join({U16(1)}, Position(1, 1, 1, 1)), [&](SearchCursor& f) { find(f, false); }},
        {"find: no record when one was asked", remote::REQUEST_FIND, Join({U8(1)}, Position(1, 1, 1, 1)), [&](SearchCursor& f) { find(f, true); }},
        {"find: a short record", remote::REQUEST_FIND, Join(Join({U8(1)}, Position(1, 1, 1, 1)), {Bytes(RecordBytes - 1, 0)}),
         [&](SearchCursor& f) { find(f, true); }},
        {"range: a 600-byte position key", remote::REQUEST_SETRANGE, longKey,
         [&](SearchCursor& f) { f.cursor->SetRange(true, key.data(), 1, key.data(), 1); }},
        {"range: a 2-byte counter", remote::REQUEST_SETRANGE, {I32(1), I32(1), I32(1), U16(1)},
         [&](SearchCursor& f) { f.cursor->SetRange(true, key.data(), 1, key.data(), 1); }},
        {"block: more records than asked", remote::REQUEST_READRECORDBLOCK, Records(1, 4), [&](SearchCursor& f) { block(f, 3); }},
        {"block: the end after the count asked", remote::REQUEST_READRECORDBLOCK, Join(Records(1, 3), eof),
         [&](SearchCursor& f) { block(f, 3); }},
        {"block: no record", remote::REQUEST_READRECORDBLOCK, {}, [&](SearchCursor& f) { block(f, 3); }},
        {"block: a short record", remote::REQUEST_READRECORDBLOCK,
         Join(Join({U16(0)}, Position(1, 1, 1, 1)), {Bytes(RecordBytes + 1, 0)}), [&](SearchCursor& f) { block(f, 3); }},
        {"block: a 600-byte position key", remote::REQUEST_READRECORDBLOCK, Join({U16(0)}, longKey),
         [&](SearchCursor& f) { block(f, 3); }},
        {"bookmark: no found item", remote::REQUEST_SETTOBOOKMARK, Position(1, 1, 1, 1),
         [&](SearchCursor& f) { f.cursor->SetToBookmark(key.data(), false, false); }},
        {"bookmark: a 600-byte position key", remote::REQUEST_SETTOBOOKMARK, Join({U8(1)}, longKey),
         [&](SearchCursor& f) { f.cursor->SetToBookmark(key.data(), false, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchCursor f;
        f.server.Reply(c.code, 0, c.reply);
        EXPECT_EQ(CodeOf([&] { c.run(f); }), VELLUM_UNCOMPRESS);
        EXPECT_EQ(f.server.FrameCount(), FirstRequest + 1) << "not resent";
    }
    // The other cursor's reply of a set-to-cursor.
    for (const std::vector<Bytes>& reply : {Join({U8(0)}, Position(1, 1, 1, 1)), Join({U16(0)}, longKey)}) {
        SearchCursor f;
        std::unique_ptr<TDataCursor> other = f.Another();
        f.server.Reply(remote::REQUEST_SETTOCURSOR, 0, reply);
        EXPECT_EQ(CodeOf([&] { f.cursor->SetToCursor(*other); }), VELLUM_UNCOMPRESS);
        f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        f.server.Reply(remote::REQUEST_FREECURSOR, 0);
        other.reset();
    }
}

TEST(RemoteCursorSearch, TheReadAheadOfNextRecordHoldsNoMoreThanAsked)
{
    SearchCursor f;
    f.cursor->SetReadAheadCount(2);
    f.server.Reply(remote::REQUEST_GETNEXTRECORD, 0, Records(1, 3));
    std::uint8_t buffer[RecordBytes];
    ASSERT_EQ(f.cursor->GetNextRecord(buffer), 0);
    // The first call serves record 1 without complaint. The third record, one more than asked,
    // comes to light when the second is taken, so only that call raises.
    EXPECT_EQ(CodeOf([&] { f.cursor->GetNextRecord(buffer); }), VELLUM_UNCOMPRESS);
}

TEST(RemoteCursorSearch, AServerErrorIsRaisedAndNotResent)
{
    SearchCursor f;
    const Bytes key = NameKey("Anna");
    f.server.Reply(remote::REQUEST_FIND, VELLUM_INVALIDINDEXNAME, {Str("anna"), Str("Sales"), Str("Orders"), Str(""), Str(""), Str("")});
    EXPECT_EQ(CodeOf([&] { f.cursor->FindKey(true, key.data(), nullptr, 0, true, 1); }), VELLUM_INVALIDINDEXNAME);
    EXPECT_EQ(f.server.FrameCount(), FirstRequest + 1);
    // An error reply carries no position, so the cursor stays before the first of 12 records.
    EXPECT_EQ(StateOf(*f.cursor), (State{0, 0, 12, true, false})) << "the position of the open";
}

}  // namespace
