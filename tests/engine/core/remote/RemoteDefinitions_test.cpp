// The remote table and index definitions (create, restructure, add and delete index) against
// scripted replies built from the storage layer's header encoders of a two-field table.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/tables/IndexFile.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Result code of a reply that is not the final one: the same request goes on, and a later reply
// with another code ends it.
constexpr std::uint16_t Callback = VELLUM_REMOTECALLBACK;
// Size of the primary key on Name. The table state, the position keys in the replies and the
// zero-filled keys expected in the requests share it, so they have to change together.
constexpr int PrimaryKeySize = 12;

// The buffer gets its full size first, because Encode is handed a bare pointer and cannot grow it.
Bytes FieldImage(const TFieldDescriptor& f)
{
    Bytes b(FieldDescriptorSize);
    f.Encode(b.data());
    return b;
}

// Encodes the descriptor as it is at the time of the call. The tests call it after the engine has
// filled in values such as KeySize, so that both sides hold the same bytes.
Bytes IndexImage(const TIndexDescriptor& d)
{
    Bytes b(IndexDescriptorSize);
    d.EncodeTo(b.data());
    return b;
}

// Name (string 10), Qty (integer); primary on Name, "ByQty" on Qty, the text index on Name.
struct Definition {
    // The member initialisers have run by now, so each slot exists. Field numbers count from 1, so
    // a zero entry names no field; slots not set here keep the default descriptor.
    Definition()
    {
        indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
        indexes[1].Name = "ByQty";
        indexes[1].FieldNumbers[0] = 2;
        indexes[SysTextSlot].FieldNumbers[0] = 1;
    }
    std::vector<TFieldDescriptor> fields = {testsupport::MakeField(1, "Name", fldString, 10),
                                            testsupport::MakeField(2, "Qty", fldInteger)};
    // One place per slot, with the slot number as the subscript. The engine gets the whole array
    // together with a secondary count of 1.
    std::vector<TIndexDescriptor> indexes = std::vector<TIndexDescriptor>(IndexSlotCount);
    bool encrypted = false;
    ShortString password;

    // The items from the locale id up to the text parameters, as the checked definition
    // now stands.
    std::vector<Bytes> Items(std::int64_t version, const std::vector<std::string>* words, const std::string& space,
                             const std::string& include) const
    {
        // Build this after the call under test, since the call writes the field offsets into the
        // same descriptors and images taken earlier would differ. The literals repeat the
        // arguments in Create and Restructure, so a change there needs one here. The counts sit
        // ahead of what they count: 2 before the two field images, 1 before the primary and its
        // one secondary image.
        std::vector<Bytes> items = {U16(0x0409), U16(0), U16(3), U16(7), U8(encrypted), Str(password.Str()),
                                    Str("Agency"), U16(1024), U16(2), FieldImage(fields[0]), FieldImage(fields[1]),
                                    U8(1), IndexImage(indexes[0]), IndexImage(indexes[1])};
        // The text index and its parameters are sent from 30400 on; for an older server the list
        // ends with the secondary index.
        if (version < 30400) return items;
        items.push_back(IndexImage(indexes[SysTextSlot]));
        if (words == nullptr) {
            // A null list is sent as -1, which keeps it distinct from a list with no words, whose
            // count would be 0.
            items.push_back(I32(-1));
        } else {
            items.push_back(I32(static_cast<std::int32_t>(words->size())));
            for (const std::string& w : *words) items.push_back(Str(w));
        }
        items.push_back(Str(space));
        items.push_back(Str(include));
        return items;
    }
};

// Takes the definition by non-const reference because the engine places offsets in its
// descriptors, which the tests then read back. The fixed arguments are the ones that Items
// expects.
void Create(TDataCursor& c, Definition& d, bool overwrite, const TLanguageStringList* words, const TCharSet& space,
            const TCharSet& include)
{
    c.CreateTable(0x0409, 0, 3, 7, d.encrypted, d.password, "Agency", 1024, 2, d.fields.data(), 1, d.indexes.data(),
                  false, words, space, include, overwrite);
}

// Has no word list and empty character sets, so the matching expected items are Items(version,
// nullptr, "", "").
void Restructure(TDataCursor& c, Definition& d, std::int32_t lastAutoInc, bool progress, bool questions)
{
    c.RestructureTable(0x0409, 0, 3, 7, d.encrypted, d.password, "Agency", 1024, 2, d.fields.data(), 1,
                       d.indexes.data(), false, lastAutoInc, nullptr, TCharSet(), TCharSet(), true, progress, questions);
}

// A logged-in session with a closed exclusive cursor on "Orders" (handle 500).
struct ClosedCursor : LoggedIn {
    // The reply is queued before the cursor is made because the constructor itself sends the
    // request. With the login and the opened directory this gives the codes 82, 1, 5, 14, so a
    // test's own first request is frame 4, counted from 0.
    explicit ClosedCursor(std::int64_t version = 33000) : LoggedIn(version)
    {
        sales = OpenSales();
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(500)});
        cursor = std::make_unique<TDataCursor>(sales);
        cursor->SetTableName("Orders");
        cursor->SetExclusive(true);
    }
    // Queues the replies for the teardown before reset() sends its requests, in the order they are
    // sent: a reconnect if the test left the session disconnected, a close if the cursor is still
    // open, then the free. A test that changes either state needs no teardown script of its own.
    ~ClosedCursor()
    {
        if (!session->IsConnected()) server.Reply(remote::REQUEST_RECONNECT, 0);
        if (cursor && cursor->IsOpen()) server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        server.Reply(remote::REQUEST_FREECURSOR, 0);
        cursor.reset();
    }
    TDataDirectory* sales = nullptr;
    std::unique_ptr<TDataCursor> cursor;
};

// The open table's state: Name, Qty; primary (key 12), "ByQty" (9) and "ByName" (16).
std::vector<Bytes> TableState()
{
    // Lays the record out by hand: each field takes a not-null byte and then its value, so Qty
    // starts 1 + PhysicalSize after Name, and the record size is the end of Qty.
    TFieldDescriptor name = testsupport::MakeField(1, "Name", fldString, 10);
    TFieldDescriptor qty = testsupport::MakeField(2, "Qty", fldInteger);
    name.Offset = FirstFieldOffset;
    qty.Offset = static_cast<std::uint16_t>(FirstFieldOffset + 1 + name.PhysicalSize);
    const TableShape table = {{name, qty}, static_cast<std::uint16_t>(qty.Offset + 1 + qty.PhysicalSize),
                              PrimaryKeySize, {1}, 3};
    TIndexHeader index = IndexHeaderOf(table);
    // Has to agree with the slots filled below, which run from 1 without a gap.
    index.SecondaryCount = 2;
    // Fills one single-field secondary slot. The key size is given rather than computed: 9 for
    // ByQty is four more than the 5 bytes that the unique index on the same field gets in the add
    // test.
    auto secondary = [&](int slot, const char* n, std::uint16_t field, std::uint16_t keySize) {
        TIndexDescriptor& d = index.Descriptors[static_cast<std::size_t>(slot)];
        d.Name = n;
        d.KeySize = keySize;
        d.FieldCount = 1;
        d.FieldNumbers[0] = field;
    };
    secondary(1, "ByQty", 2, 9);
    secondary(2, "ByName", 1, 16);
    // Qualified because the function of the same name in this namespace hides the one the using
    // directive brings in.
    return remotetest::TableState(table, index);
}

// Position items with a key of the primary index's size.
std::vector<Bytes> Position(std::int32_t number, std::int32_t count, bool bof = false, int keySize = PrimaryKeySize)
{
    // The record number also yields the second counter and the byte that fills the key.
    // Position(1, 2) gives 1, 101, a count of 2 and twelve key bytes of 1, so a test can tell
    // which position the cursor took.
    const PositionItems items{static_cast<std::size_t>(keySize)};
    return items(number, number + 100, count, static_cast<std::uint8_t>(number), bof);
}

// Opens the cursor at the start of the table, on record number 0 of 3 with a key of twelve zero
// bytes. That is the key the add and delete tests expect in their requests. The open is frame 4,
// so a test's own first request is frame 5.
struct OpenCursor : ClosedCursor {
    OpenCursor()
    {
        std::vector<Bytes> reply = TableState();
        Append(reply, Position(0, 3, true));
        reply.push_back(U8(0));
        server.Reply(remote::REQUEST_OPENCURSOR, 0, reply);
        cursor->Open();
    }
    // Reads the client's own image of the index header; no request is sent, so calling it leaves
    // the list of codes as it was.
    int Secondaries() { return cursor->GetTable()->GetSecondaryIndexCount(); }
    std::string SlotName(int slot) { return cursor->GetTable()->GetIndexDescriptor(slot).Name.Str(); }
};

// Records what the handlers were called with, in order. The functions are static because a
// callback is a plain function with an owner pointer, and the owner is cast back to Seen here.
struct Seen {
    std::vector<std::string> lines;
    static void Percent(void* owner, TDataCursor*, int percent)
    {
        static_cast<Seen*>(owner)->lines.push_back(std::to_string(percent) + "%");
    }
    // Turns both answers round: the tests propose go = 1 and stop = 0, and this returns 0 and 1. A
    // client that merely echoed the proposal would therefore fail the comparison.
    static void Question(void* owner, TDataCursor*, int kind, std::string_view text, bool& go, bool& stop)
    {
        static_cast<Seen*>(owner)->lines.push_back("q" + std::to_string(kind) + " " + std::string(text));
        go = false;
        stop = true;
    }
    // Throws a plain std::runtime_error so that a test can tell the handler's own exception from
    // an engine error. It ignores the owner, which may be null.
    static void Raise(void*, TDataCursor*, int) { throw std::runtime_error("stop"); }
};

bool Holds(const std::string& text, const std::string& secret) { return text.find(secret) != std::string::npos; }

// Joins the context items with a separator, so that two neighbours cannot run together into a text
// neither of them holds.
std::string ContextOf(const EVellumEngineError& e)
{
    std::string all;
    for (const ShortString& item : e.ErrorContext) all += item.Str() + "|";
    return all;
}

// Every byte the session's request buffer holds (it grows in whole steps).
std::string RequestBufferBytes(TDataSession& s)
{
    // Reads a full step, not just the length of the last request, so bytes left behind beyond a
    // shorter request are found too. The length is explicit because the buffer may hold zero
    // bytes. A request must have been built before, or there is no buffer to read.
    return std::string(reinterpret_cast<const char*>(s.GetRequestBuffer().Data()), remote::BufferStep);
}

// ---- CreateTable ----------------------------------------------------------------------------

TEST(RemoteDefinitions, CreateTableSendsTheDefinitionByServerVersion)
{
    // Each case pairs a server version with a compression mode, an overwrite flag and a word list.
    // Together they cover both sides of the 30400 limit for the text items and of the 31100 limit
    // for the BLOB request.
    const std::vector<std::string> words = {"and", "the"};
    struct Case {
        const char* what;
        std::int64_t version;  // 0: the server sends none (30300)
        bool uncompressed;
        bool overwrite;
        bool withWords;
        const char* password;
    } cases[] = {
        {"a version-less server: no text items", 0, true, true, false, ""},
        {"30300, compressed", 30300, false, true, true, ""},
        {"30400: slot 32 and the text parameters", 30400, true, false, true, "Cr-Secret"},
        {"33000, no list: -1 and empty sets", 33000, false, true, false, " Cr-Secret "},
    };
    for (const Case& c : cases) {
        LoggedIn f(c.version);
        // The compression mode is changed while disconnected, and opening the directory then
        // reconnects. This is why code 0 stands between the login and code 5.
        f.session->Disconnect();
        f.session->SetUncompressed(c.uncompressed);
        f.server.Reply(remote::REQUEST_RECONNECT, 0);
        TDataDirectory* sales = f.OpenSales();
        f.server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(500)});
        TDataCursor cursor(sales);
        cursor.SetTableName("Orders");
        cursor.SetExclusive(true);
        Definition d;
        d.password = c.password;
        d.encrypted = *c.password != 0;
        TLanguageStringList list;
        for (const std::string& w : words) list.Add(w);
        TCharSet space, include;
        if (c.withWords) {
            space.Include(' ');
            space.Include(',');
            include.Include('-');
        }
        // The client asks whether the table exists only when it may not overwrite; with overwrite
        // the create request goes out directly and no reply may be queued for the question.
        if (!c.overwrite) f.server.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(0)});
        f.server.Reply(remote::REQUEST_CREATETABLE, 0);
        f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        // Servers before 31100 keep the BLOB buffers: the close frees them there.
        const bool serverBlobs = c.version < 31100;
        if (serverBlobs) f.server.Reply(remote::REQUEST_FREEALLBLOBS, 0);
        Create(cursor, d, c.overwrite, c.withWords ? &list : nullptr, space, include);

        // The create request comes after the reconnect, the directory and the cursor, and after
        // the existence check if there is one. The close that follows belongs to the same
        // CreateTable call.
        std::vector<std::uint16_t> codes = {82, 1, 0, 5, 14};
        if (!c.overwrite) codes.push_back(46);
        codes.insert(codes.end(), {48, 16});
        if (serverBlobs) codes.push_back(64);
        EXPECT_EQ(f.Codes(), codes) << c.what;
        // Frame of the create request: 5 after the codes 82, 1, 0, 5, 14, or 6 when code 46 comes
        // before it.
        const int at = c.overwrite ? 5 : 6;
        // The checked definition: offsets placed, the password without its blanks.
        EXPECT_EQ(d.fields[0].Offset, FirstFieldOffset);
        // Each place is its not-null byte and the value.
        EXPECT_EQ(d.fields[1].Offset, FirstFieldOffset + 1 + d.fields[0].PhysicalSize);
        // The request is expected to carry the password without outer blanks, so the definition's
        // own copy is trimmed before Items builds the expected list from it.
        const std::string trimmed(TrimBlanks(d.password.View()));
        d.password = trimmed;
        std::vector<Bytes> expected = {I32(500), Str("Orders"), U8(0), U8(0)};
        // A server that sends no version counts as 30300, which is below 30400, so no text items
        // are expected. The character sets are sent as strings of their members, here a blank and
        // a comma, and a hyphen.
        Append(expected, d.Items(c.version == 0 ? 30300 : c.version, c.withWords ? &words : nullptr,
                                 c.withWords ? " ," : "", c.withWords ? "-" : ""));
        Append(expected, {U8(0), U8(c.overwrite)});
        EXPECT_EQ(f.server.FrameItems(at), expected) << c.what;
        EXPECT_FALSE(cursor.IsOpen()) << c.what;
        // Queued last, for the cursor's destructor at the end of this pass. The cursor is declared
        // after the session's fixture and so is destroyed while the server is still there.
        f.server.Reply(remote::REQUEST_FREECURSOR, 0);
    }
}

TEST(RemoteDefinitions, CreateTableFailuresLeaveTheCursorClosed)
{
    // Each case gives the script, the expected error (0 for none) and the requests in order. The
    // list of codes shows how often a request was sent: 48 once after a server error, twice after
    // a drop.
    struct Case {
        const char* what;
        std::function<void(ScriptedServer&)> script;
        EngineCode code;
        std::vector<std::uint16_t> codes;
    } cases[] = {
        {"an existing table without overwrite: no create request",
         [](ScriptedServer& s) { s.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(1)}); }, VELLUM_TABLEEXISTS,
         {82, 1, 5, 14, 46}},
        {"the server's error, not resent",
         [](ScriptedServer& s) {
             s.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(0)});
             s.Reply(remote::REQUEST_CREATETABLE, VELLUM_OSEACCES);
             s.Reply(remote::REQUEST_CLOSECURSOR, 0);
         },
         VELLUM_OSEACCES, {82, 1, 5, 14, 46, 48, 16}},
        {"a drop: one reconnect and the same bytes again",
         [](ScriptedServer& s) {
             s.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(0)});
             s.Step(remote::REQUEST_CREATETABLE, "close");
             s.Reply(remote::REQUEST_RECONNECT, 0);
             s.Reply(remote::REQUEST_CREATETABLE, 0);
             s.Reply(remote::REQUEST_CLOSECURSOR, 0);
         },
         0, {82, 1, 5, 14, 46, 48, 0, 48, 16}},
        {"a second drop is 11276; the close reconnects",
         [](ScriptedServer& s) {
             // The one resend is used up by the first drop, so the second one reaches the caller.
             // The cursor still has to be closed on the server, which takes a reconnect of its
             // own: hence 0 and 16 at the end.
             s.Reply(remote::REQUEST_TABLEEXISTS, 0, {U8(0)});
             s.Step(remote::REQUEST_CREATETABLE, "close");
             s.Reply(remote::REQUEST_RECONNECT, 0);
             s.Step(remote::REQUEST_CREATETABLE, "close");
             s.Reply(remote::REQUEST_RECONNECT, 0);
             s.Reply(remote::REQUEST_CLOSECURSOR, 0);
         },
         VELLUM_REMOTECOMMLOST, {82, 1, 5, 14, 46, 48, 0, 48, 0, 16}},
    };
    for (const Case& c : cases) {
        ClosedCursor f;
        Definition d;
        c.script(f.server);
        EXPECT_EQ(CodeOf([&] { Create(*f.cursor, d, false, nullptr, TCharSet(), TCharSet()); }), c.code) << c.what;
        EXPECT_EQ(f.Codes(static_cast<int>(c.codes.size())), c.codes) << c.what;
        // Only the two cases with a drop have eight or more codes. In both, frame 5 is the first
        // create request and frame 7 the resend after the reconnect in frame 6.
        if (c.codes.size() >= 8) {
            EXPECT_EQ(f.server.FrameBytes(7), f.server.FrameBytes(5)) << c.what;
        }
        EXPECT_FALSE(f.cursor->IsOpen()) << c.what;
    }
    // A definition the checks refuse sends nothing.
    ClosedCursor f;
    // Field number 9 in a table of two fields fails the check on the client, so the codes end with
    // the creation of the cursor.
    Definition d;
    d.indexes[1].FieldNumbers[0] = 9;
    EXPECT_NE(CodeOf([&] { Create(*f.cursor, d, true, nullptr, TCharSet(), TCharSet()); }), 0);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14}));
}

// ---- RestructureTable -----------------------------------------------------------------------

TEST(RemoteDefinitions, RestructureSendsItsItemsAndServesProgressAndQuestions)
{
    // One version on each side of the 30400 limit, so the text items are absent in the first pass
    // and present in the second, while the callbacks work alike.
    for (std::int64_t version : {std::int64_t{0}, std::int64_t{30400}}) {
        ClosedCursor f(version);
        Seen seen;
        f.cursor->Callbacks().RestructureProgress = {&Seen::Percent, &seen};
        f.cursor->Callbacks().RestructureQuestion = {&Seen::Question, &seen};
        Definition d;
        // Kind 7 has no answer; kind 8 is answered with Continue and StopAsking.
        f.server.More(remote::REQUEST_RESTRUCTURETABLE, Callback, {U8(7), U16(30)});
        // A step with -1 is a further reply to the request already under way. Four replies are
        // scripted here but only two requests are expected, 49 and 75, because progress is not
        // answered and the question is.
        f.server.Reply(-1, Callback, {U8(8), U8(3), Str("Qty"), U8(1), U8(0)});
        f.server.More(remote::REQUEST_CALLBACKRESPONSE, Callback, {U8(7), U16(100)});
        f.server.Reply(-1, 0);
        Restructure(*f.cursor, d, 250, true, true);
        EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 49, 75})) << version;
        std::vector<Bytes> expected = {I32(500), Str("Orders"), U8(0)};
        Append(expected, d.Items(version == 0 ? 30300 : version, nullptr, "", ""));
        Append(expected, {U8(0), I32(250), U8(1), U8(1), U8(1)});
        EXPECT_EQ(f.server.FrameItems(4), expected) << version;
        // The answers of Seen::Question, go = 0 and stop = 1, not the 1 and 0 that the server
        // proposed.
        EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{U8(0), U8(1)})) << version;
        EXPECT_EQ(seen.lines, (std::vector<std::string>{"30%", "q3 Qty", "100%"})) << version;
        EXPECT_FALSE(f.cursor->IsOpen());
    }
    // Without handlers a question keeps its answers; the flags say so.
    ClosedCursor f;
    Definition d;
    f.server.Reply(remote::REQUEST_RESTRUCTURETABLE, Callback, {U8(8), U8(4), Str("Name"), U8(1), U8(0)});
    f.server.Reply(remote::REQUEST_CALLBACKRESPONSE, 0);
    Restructure(*f.cursor, d, -1, false, false);
    // The list ends with the last auto-increment value and three flags, the last being the one for
    // questions. The value is therefore the fourth item from the end: -1 here, where the loop
    // above sent 250.
    EXPECT_EQ(f.server.FrameItems(4).back(), U8(0));
    EXPECT_EQ(f.server.FrameItems(4)[f.server.FrameItems(4).size() - 4], I32(-1));
    // With no handler to change them, the proposed 1 and 0 go back as they came. An answer is sent
    // in any case, as the server waits for one before it goes on.
    EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{U8(1), U8(0)}));
}

TEST(RemoteDefinitions, RestructureHostileRepliesAndDrops)
{
    // A callback that cannot be read, or a handler that raises, stops the client in the middle of
    // the exchange. The session is then expected to be disconnected and the request not sent
    // again; only a dropped connection leads to a resend.
    struct Case {
        const char* what;
        std::function<void(ScriptedServer&)> script;
        bool raisingProgress;
        int code;  // 0: the handler's own exception, -1: none
        std::vector<std::uint16_t> codes;
        bool connected;
    } cases[] = {
        {"a question whose text overruns the reply",
         [](ScriptedServer& s) {
             Bytes payload = Items({U8(8), U8(1)});
             // Raw bytes, because the item helpers write a matching length: the length says 200
             // and a single byte follows.
             payload.insert(payload.end(), {200, 0, 0, 0, 'x'});
             s.Payload(remote::REQUEST_RESTRUCTURETABLE, Callback, payload);
         },
         false, VELLUM_UNCOMPRESS, {82, 1, 5, 14, 49}, false},
        {"a question without its flags",
         [](ScriptedServer& s) {
             // The message stops after the text, so the two proposed answers cannot be read.
             s.More(remote::REQUEST_RESTRUCTURETABLE, Callback, {U8(8), U8(1), Str("ByQty")});
             s.Step(-1, "silent");
         },
         false, VELLUM_UNCOMPRESS, {82, 1, 5, 14, 49}, false},
        {"a raising progress handler: disconnected, not resent",
         [](ScriptedServer& s) {
             s.More(remote::REQUEST_RESTRUCTURETABLE, Callback, {U8(7), U16(10)});
             s.Step(-1, "silent");
         },
         true, 0, {82, 1, 5, 14, 49}, false},
        {"a drop: one reconnect and one resend",
         [](ScriptedServer& s) {
             s.Step(remote::REQUEST_RESTRUCTURETABLE, "close");
             s.Reply(remote::REQUEST_RECONNECT, 0);
             s.Reply(remote::REQUEST_RESTRUCTURETABLE, 0);
         },
         false, -1, {82, 1, 5, 14, 49, 0, 49}, true},
    };
    for (const Case& c : cases) {
        ClosedCursor f;
        Definition d;
        if (c.raisingProgress) f.cursor->Callbacks().RestructureProgress = {&Seen::Raise, nullptr};
        c.script(f.server);
        bool handlerRaised = false;
        int code = -1;
        // The engine's exception is caught ahead of std::runtime_error to keep its code. The code
        // stays at -1 if nothing is thrown, and 0 stands for the handler's exception, which has no
        // code.
        try {
            Restructure(*f.cursor, d, -1, true, false);
        } catch (const EVellumEngineError& e) {
            code = e.ErrorCode;
        } catch (const std::runtime_error&) {
            handlerRaised = true;
            code = 0;
        }
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(handlerRaised, c.raisingProgress) << c.what;
        EXPECT_EQ(f.Codes(static_cast<int>(c.codes.size())), c.codes) << c.what;
        // Only the case with the drop has seven codes: frame 4 is the first request, 5 the
        // reconnect and 6 the resend, which must be the same byte for byte.
        if (c.codes.size() == 7) {
            EXPECT_EQ(f.server.FrameBytes(6), f.server.FrameBytes(4)) << c.what;
        }
        EXPECT_EQ(f.session->IsConnected(), c.connected) << c.what;
    }
}

// ---- AddSecondaryIndex ----------------------------------------------------------------------

TEST(RemoteDefinitions, AddSecondaryIndexReportsProgressAndTakesThePosition)
{
    OpenCursor f;
    Seen seen;
    f.cursor->Callbacks().IndexBuildProgress = {&Seen::Percent, &seen};
    TIndexDescriptor index;
    index.Name = "ByQtyUnique";
    index.Unique = true;
    index.FieldNumbers[0] = 2;
    f.server.More(remote::REQUEST_ADDSECONDARYINDEX, Callback, {U8(4), U16(50)});
    std::vector<Bytes> reply = Position(1, 2);
    f.server.Reply(-1, 0, reply);
    f.cursor->AddSecondaryIndex(index, true);

    // The call fills in the caller's descriptor: four bytes for the integer and one for its
    // not-null byte, and a field count of 1 from the single field number. The image expected below
    // is encoded from the same descriptor after that.
    EXPECT_EQ(index.KeySize, 5) << "an integer key and its not-null byte";
    EXPECT_EQ(index.FieldCount, 1);
    // The cursor's position from before the call goes ahead of the descriptor: the zero key is
    // that of the open reply, not the key of the new position.
    EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{I32(500), Bytes(PrimaryKeySize, 0), U8(1), U8(0),
                                                          IndexImage(index), U8(1)}));
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"50%"}));
    EXPECT_EQ(f.Secondaries(), 3);
    EXPECT_EQ(f.SlotName(3), "ByQtyUnique");
    // Adding an index does not change the active order; the new index just takes the next slot, 3
    // after the two from the open reply. The record number and counts come from the position in
    // the final reply.
    EXPECT_EQ(f.cursor->GetCurrentIndex(), PrimaryIndexSlot);
    EXPECT_EQ(f.cursor->GetRecordNumber(), 1);
    EXPECT_EQ(f.cursor->GetRecordCount(), 2);
    EXPECT_EQ(f.cursor->GetTable()->GetRecordCount(), 2);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 58}));

    // A temporary index travels with its flag.
    TIndexDescriptor temporary;
    temporary.Name = "Scratch";
    temporary.FieldNumbers[0] = 1;
    temporary.Temporary = true;
    f.server.Reply(remote::REQUEST_ADDSECONDARYINDEX, 0, Position(1, 2));
    f.cursor->AddSecondaryIndex(temporary, false);
    // Frame 6 is the second add request and item 4 its index image, after the handle, the key and
    // two single bytes. Byte 101 of that image is the temporary flag.
    EXPECT_EQ(f.server.FrameItems(6)[4][101], 1);
    EXPECT_TRUE(f.cursor->GetTable()->GetIndexDescriptor(4).Temporary);
}

TEST(RemoteDefinitions, AddSecondaryIndexFailures)
{
    // The count of secondaries shows what the client's image keeps. It is back at 2 when the
    // server refused or the handler raised, but stays at 3 when the server reported success and
    // only the position was unreadable, because the server does have the index then.
    struct Case {
        const char* what;
        std::function<void(ScriptedServer&)> script;
        int code;  // 0: the handler's own exception, -1: none
        int secondariesAfter;
        std::vector<std::uint16_t> codes;
        bool connected;
    } cases[] = {
        {"the server's error: the image drops the index",
         [](ScriptedServer& s) { s.Reply(remote::REQUEST_ADDSECONDARYINDEX, VELLUM_INDEXEXISTS); }, VELLUM_INDEXEXISTS,
         2, {82, 1, 5, 14, 15, 58}, true},
        {"a raising progress handler: disconnected, not resent",
         [](ScriptedServer& s) {
             s.More(remote::REQUEST_ADDSECONDARYINDEX, Callback, {U8(4), U16(10)});
             s.Step(-1, "silent");
         },
         0, 2, {82, 1, 5, 14, 15, 58}, false},
        {"a 2-byte counter in the position: the server has the index",
         [](ScriptedServer& s) {
             // The fourth item is two bytes long where the position has a wider counter. The final
             // reply has arrived in full, so the session stays connected, unlike after a bad
             // callback during a restructure.
             s.Reply(remote::REQUEST_ADDSECONDARYINDEX, 0, {I32(1), I32(101), I32(2), U16(2)});
         },
         VELLUM_UNCOMPRESS, 3, {82, 1, 5, 14, 15, 58}, true},
        {"a 600-byte position key",
         [](ScriptedServer& s) {
             std::vector<Bytes> p = Position(1, 2);
             // Item 7 of a position is its key; the other items stay valid, so the refusal comes
             // from the key's length alone.
             p[7] = Bytes(600, 1);
             s.Reply(remote::REQUEST_ADDSECONDARYINDEX, 0, p);
         },
         VELLUM_UNCOMPRESS, 3, {82, 1, 5, 14, 15, 58}, true},
        {"a drop: one reconnect and the same bytes again",
         [](ScriptedServer& s) {
             s.Step(remote::REQUEST_ADDSECONDARYINDEX, "close");
             s.Reply(remote::REQUEST_RECONNECT, 0);
             s.Reply(remote::REQUEST_ADDSECONDARYINDEX, 0, Position(1, 2));
         },
         -1, 3, {82, 1, 5, 14, 15, 58, 0, 58}, true},
    };
    for (const Case& c : cases) {
        OpenCursor f;
        // Set for all cases, but it runs only where the script sends a progress message.
        f.cursor->Callbacks().IndexBuildProgress = {&Seen::Raise, nullptr};
        TIndexDescriptor index;
        index.Name = "ByBoth";
        index.FieldNumbers[0] = 2;
        index.FieldNumbers[1] = 1;
        c.script(f.server);
        int code = -1;
        try {
            f.cursor->AddSecondaryIndex(index, true);
        } catch (const EVellumEngineError& e) {
            code = e.ErrorCode;
        } catch (const std::runtime_error&) {
            code = 0;
        }
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(f.Secondaries(), c.secondariesAfter) << c.what;
        EXPECT_EQ(f.Codes(static_cast<int>(c.codes.size())), c.codes) << c.what;
        if (c.codes.size() == 8) {
            EXPECT_EQ(f.server.FrameBytes(7), f.server.FrameBytes(5)) << c.what;
        }
        EXPECT_EQ(f.session->IsConnected(), c.connected) << c.what;
    }
    // Refused before any request: a name in use, a key of no field, a cursor not exclusive.
    OpenCursor f;
    TIndexDescriptor taken;
    // Differs from ByQty only in case, so this shows that index names are compared without regard
    // to case.
    taken.Name = "byqty";
    taken.FieldNumbers[0] = 2;
    EXPECT_EQ(CodeOf([&] { f.cursor->AddSecondaryIndex(taken, false); }), VELLUM_INDEXEXISTS);
    TIndexDescriptor empty;
    empty.Name = "Nothing";
    EXPECT_NE(CodeOf([&] { f.cursor->AddSecondaryIndex(empty, false); }), 0);
    EXPECT_EQ(f.Secondaries(), 2);
    // The five frames are those that open the cursor, so neither refusal sent anything.
    EXPECT_EQ(f.server.FrameCount(), 5);
}

// ---- DeleteIndex ----------------------------------------------------------------------------

TEST(RemoteDefinitions, DeleteIndexAppliesTheDeletionToTheImage)
{
    // The reply holds the slot that becomes active and then a position. The deletion is applied to
    // the image before that slot is checked, so even the two refused slots leave ByQty gone. After
    // deleting ByQty one secondary is left, now in slot 1, and so slot 2 is refused just as 40 is.
    struct Case {
        const char* what;
        const char* name;
        int slotSent;
        EngineCode code;
        std::vector<std::string> namesAfter;  // slots 1..count
        int currentAfter;
        int keySizeAfter;
    } cases[] = {
        {"a secondary index: the later one moves down", "  byqty ", 1, 0, {"ByName"}, 1, 16},
        {"the last one; record-number order", "ByName", 255, 0, {"ByQty"}, RecordNumberOrder, 4},
        {"the primary index by the empty name: record-number order", "", 0, 0, {"ByQty", "ByName"}, 0, 4},
        {"a slot out of range", "ByQty", 40, VELLUM_UNCOMPRESS, {"ByName"}, 0, PrimaryKeySize},
        {"a slot the deletion removed", "ByQty", 2, VELLUM_UNCOMPRESS, {"ByName"}, 0, PrimaryKeySize},
    };
    for (const Case& c : cases) {
        OpenCursor f;
        std::vector<Bytes> reply = {U8(static_cast<std::uint8_t>(c.slotSent))};
        // The key must suit the order the reply names: 16 bytes for ByName, which has moved to
        // slot 1, and 4 for record-number order, sent as slot 255.
        Append(reply, Position(1, 3, false, c.slotSent == 1 ? 16 : c.slotSent == 255 ? 4 : PrimaryKeySize));
        f.server.Reply(remote::REQUEST_DELETEINDEX, 0, reply);
        EXPECT_EQ(CodeOf([&] { f.cursor->DeleteIndex(c.name, true); }), c.code) << c.what;
        // The name is sent as the caller wrote it, with blanks and case unchanged, although the
        // client matched it to ByQty.
        EXPECT_EQ(f.server.FrameItems(5), (std::vector<Bytes>{I32(500), Bytes(PrimaryKeySize, 0), U8(1), U8(0),
                                                              Str(c.name), U8(1)}))
            << c.what;
        std::vector<std::string> names;
        for (int s = 1; s <= f.Secondaries(); ++s) names.push_back(f.SlotName(s));
        EXPECT_EQ(names, c.namesAfter) << c.what;
        EXPECT_EQ(f.cursor->GetCurrentIndex(), c.currentAfter) << c.what;
        EXPECT_EQ(f.cursor->GetPositionKeySize(), c.keySizeAfter) << c.what;
        // The position is taken only when the slot was accepted; after a refusal the cursor is on
        // the primary index with its 12-byte key. Deleting the primary index, named by the empty
        // string, leaves an internal one in its place.
        if (c.code == 0) {
            EXPECT_EQ(f.cursor->GetRecordNumber(), 1) << c.what;
            EXPECT_EQ(f.cursor->GetTable()->GetInternalPrimaryIndex(), *c.name == 0) << c.what;
        }
    }
    // An unknown name is 10022 before any request; the server's error leaves the image.
    OpenCursor f;
    // The codes below hold a single 59, so the unknown name sent nothing. The second call reached
    // the server, and its error leaves both secondaries in the image, as the deletion is applied
    // only after success.
    EXPECT_EQ(CodeOf([&] { f.cursor->DeleteIndex("ByDate", true); }), VELLUM_INVALIDINDEXNAME);
    f.server.Reply(remote::REQUEST_DELETEINDEX, VELLUM_OSEACCES);
    EXPECT_EQ(CodeOf([&] { f.cursor->DeleteIndex("ByQty", true); }), VELLUM_OSEACCES);
    EXPECT_EQ(f.Secondaries(), 2);
    EXPECT_EQ(f.Codes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 59}));
}

// ---- secrets --------------------------------------------------------------------------------

TEST(RemoteDefinitions, PasswordsOfCreateAndRestructureLeaveNoTrace)
{
    // Runs with and without compression, since the request is prepared differently in the two
    // modes and neither may leave the password in the buffer.
    for (bool uncompressed : {true, false}) {
        ClosedCursor f;
        f.session->Disconnect();
        f.session->SetUncompressed(uncompressed);
        f.server.Reply(remote::REQUEST_RECONNECT, 0);
        // Reconnects now, so that the trace cleared next holds only what the calls below write.
        // The reconnect is frame 4, which makes the create request frame 5, its close 6 and the
        // restructure 7.
        f.session->EnsureConnected();
        f.trace.clear();
        std::vector<std::string> seen;
        // Runs a call and keeps the text of whatever it throws: two entries for an engine error,
        // its message and its context, and one for another exception.
        auto collect = [&](const std::function<void()>& call) {
            try {
                call();
            } catch (const EVellumEngineError& e) {
                seen.push_back(e.what());
                seen.push_back(ContextOf(e));
            } catch (const std::exception& e) {
                seen.push_back(e.what());
            }
        };
        Definition d;
        d.encrypted = true;
        d.password = "Cr-Secret";
        f.server.Reply(remote::REQUEST_CREATETABLE, VELLUM_INVALIDPASSWORD,
                       {Str("anna"), Str("Sales"), Str("Orders"), Str(""), Str(""), Str("refused")});
        f.server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        collect([&] { Create(*f.cursor, d, true, nullptr, TCharSet(), TCharSet()); });
        EXPECT_FALSE(Holds(RequestBufferBytes(*f.session), "Cr-Secret"));
        // The password did travel.
        EXPECT_EQ(f.server.FrameItems(5)[9], Str("Cr-Secret"));

        // A question handler that raises mid-way: the buffer is wiped all the same.
        d.password = "Rs-Secret";
        f.cursor->Callbacks().RestructureQuestion = {
            [](void*, TDataCursor*, int, std::string_view, bool&, bool&) { throw std::runtime_error("no"); }, nullptr};
        f.server.More(remote::REQUEST_RESTRUCTURETABLE, Callback, {U8(8), U8(0), Str(""), U8(1), U8(0)});
        f.server.Step(-1, "silent");
        collect([&] { Restructure(*f.cursor, d, -1, false, true); });
        EXPECT_FALSE(f.session->IsConnected());
        EXPECT_EQ(f.server.FrameItems(7)[8], Str("Rs-Secret"));
        EXPECT_FALSE(Holds(RequestBufferBytes(*f.session), "Rs-Secret"));

        // A password too long for the checks: refused without it in the message.
        d.password = "Long-Secret-0123456789";
        collect([&] { Create(*f.cursor, d, true, nullptr, TCharSet(), TCharSet()); });
        // Two entries from the refused create, one from the raising handler and two from the
        // password that is too long. A different count means that a call failed in another way,
        // and the search below would not cover what it is meant to.
        ASSERT_EQ(seen.size(), 5u);
        seen.insert(seen.end(), f.trace.begin(), f.trace.end());
        // Makes sure that there are trace lines to search; with an empty trace the loop would
        // prove nothing about it.
        EXPECT_GE(f.trace.size(), 4u);
        // The long password is searched for by its beginning, so a copy cut short after that part
        // is found as well.
        for (const std::string& text : seen)
            for (const char* secret : {"Cr-Secret", "Rs-Secret", "Long-Secret"}) EXPECT_FALSE(Holds(text, secret)) << text;
    }
}

}  // namespace
