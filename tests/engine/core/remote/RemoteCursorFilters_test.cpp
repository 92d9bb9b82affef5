// A remote cursor's filters against scripted replies: the add requests with the tree in the
// flat form of the server's version, the handles the cursor keeps, activate, deactivate and
// drop with the position, the callback filter's questions, hostile replies and a drop.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTokenFlatForm.h"
#include "engine/expr/ExpressionValues.h"
#include "tests/engine/core/remote/RemoteTestSupport.h"
#include "tests/support/MakeField.h"

namespace {

using namespace remotetest;
using namespace vellum;

// Fixes the sizes that several checks depend on: NameField fills the record to its end, Record
// builds images of this length, and the hostile questions below use 31 and 33 bytes to miss it by
// one.
constexpr std::uint16_t RecordBytes = 32;
constexpr int KeySize = 8;
constexpr std::uint16_t Callback = VELLUM_REMOTECALLBACK;
// The handle the scripted server gives the cursor when it is created. It comes back as the first
// item of the add, activate, deactivate and drop requests checked below.
constexpr std::int32_t Twin = 500;

// Name (string 21 at 9) filling records of 32 bytes; a unique primary index with keys of 8 bytes.
TFieldDescriptor NameField()
{
    // The length is derived, not typed in: 32 - 9 - 2 = 21, so the field at offset 9 with its 21
    // characters and two further bytes ends exactly at byte 32. Changing RecordBytes changes the
    // field with it.
    TFieldDescriptor field = testsupport::MakeField(1, "Name", fldString, RecordBytes - FirstFieldOffset - 2);
    field.Offset = FirstFieldOffset;
    return field;
}
const TableShape Table = {{NameField()}, RecordBytes, KeySize, {}, 3};
// Builds the items of a position reply with 8-byte keys. The arguments used here are the record
// number, the physical number, the record count, the byte that fills the key, and whether the
// cursor stands at the beginning, which is false unless given.
constexpr PositionItems Position{KeySize};

// Every byte is the same, so the fill is also the first byte, the one Asked::Passes looks at:
// Record(3) passes and Record(4) does not.
Bytes Record(std::uint8_t fill) { return Bytes(RecordBytes, fill); }

// What a callback filter was asked, and how it answers: records whose first byte is odd pass.
struct Asked {
    // Pairs of a record's first byte and its number, in the order asked. A question that raises
    // leaves no pair, because the throw comes before the append.
    std::vector<std::pair<int, std::int32_t>> records;
    bool raise = false;
    static bool Passes(void* data, TDataCursor*, const std::uint8_t* record, std::int32_t n)
    {
        // The data pointer is the Asked given to AddFilter as its first argument, so the object
        // has to outlive the calls that may ask the filter.
        auto* asked = static_cast<Asked*>(data);
        if (asked->raise) throw std::runtime_error("stop");
        asked->records.emplace_back(record[0], n);
        return (record[0] & 1) != 0;
    }
};

// A logged-in session with an open cursor on a table of 12 records. Replies are queued before the
// call that consumes them, here and in the tests, so the script must follow the order in which the
// cursor sends its requests.
struct OpenCursor : LoggedIn {
    explicit OpenCursor(std::int64_t version = 33000) : LoggedIn(version)
    {
        TDataDirectory* sales = OpenSales();
        // Queued before make_unique because the cursor's constructor already sends the create
        // request and takes its handle from this reply.
        server.Reply(remote::REQUEST_CREATECURSOR, 0, {I32(Twin)});
        cursor = std::make_unique<TDataCursor>(sales);
        cursor->SetTableName("Orders");
        // The opened cursor stands at the beginning with a key of eight zero bytes. The activate
        // and drop cases later expect to send exactly this position. The table state is built for
        // the same version as the login.
        server.Reply(remote::REQUEST_OPENCURSOR, 0,
                     Join(Join(TableState(Table, version), Position(0, 0, 12, 0, true)), {U8(0)}));
        cursor->Open();
    }
    ~OpenCursor()
    {
        // A test may end with the session disconnected. The close request then reconnects first,
        // and without this extra reply the script would be one step out. The cursor is reset here,
        // after its two replies are queued and while the server still exists.
        if (!session->IsConnected()) server.Reply(remote::REQUEST_RECONNECT, 0);
        server.Reply(remote::REQUEST_CLOSECURSOR, 0);
        server.Reply(remote::REQUEST_FREECURSOR, 0);
        cursor.reset();
    }
    // An expression filter from a text, as the dataset adds it, with the server's handle.
    TFilter* AddText(const char* text, std::int32_t handle, std::uint8_t level = 1)
    {
        server.Reply(remote::REQUEST_ADDEXPRFILTER, 0, {I32(handle), U8(level)});
        return cursor->AddFilter(nullptr, text, false, true, true, true, false, nullptr, true, nullptr);
    }
    // A callback filter, as the dataset adds it (cumulative).
    TFilter* AddCallback(Asked& asked, std::int32_t handle)
    {
        // Only a handle is scripted, unlike the pair for an expression filter: the optimize level
        // has no place in this reply.
        server.Reply(remote::REQUEST_ADDCALLBACKFILTER, 0, {I32(handle)});
        return cursor->AddFilter(&asked, nullptr, false, false, true, true, true, &Asked::Passes, false, nullptr);
    }
    int Frames() { return server.FrameCount(); }
    std::vector<Bytes> LastItems() { return server.FrameItems(server.FrameCount() - 1); }

    std::unique_ptr<TDataCursor> cursor;
};

// One boolean constant, and its record in either layout written out item by item.
struct ConstantTree {
    ConstantTree()
    {
        tree = AllocExpToken();
        tree->Kind = ekConstant;
        tree->Text = "True";
        tree->DataType = fldBoolean;
        SetValueSize(tree, 2);
        // The value is two bytes, 1 then 0, which Flat writes as the size I32(2) followed by the
        // item U16(1). Both places have to change together.
        tree->Value()[0] = 1;
        tree->Value()[1] = 0;
    }
    // The tree stays with this object, which is why the test adds it without handing over
    // ownership; a filter that freed it as well would free it twice.
    ~ConstantTree() { FreeExpTokenTree(tree); }
    static Bytes Flat(bool current)
    {
        // These 16 items are common to both layouts. The current one adds two zeros, 18 in all,
        // and the older one adds a single link, 17 in all. Writing them by hand keeps the
        // expectation independent of the serializer that Written uses.
        std::vector<Bytes> items = {Str("True"), U8(ekConstant), U8(0), U8(0), Bytes(), U16(0), I32(2), U16(1),
                                    U8(0),       I32(0),         U8(0), U8(fldBoolean), U8(0), U8(0), I32(0), I32(0)};
        if (current) items.push_back(I32(0));  // argument count
        items.push_back(I32(0));               // first argument, or the third link
        return Items(items);
    }
    TExpToken* tree;
};

Bytes Written(TExpToken* tree, bool current)
{
    std::vector<std::uint8_t> flat;
    if (current) {
        SaveExpTokenTree(tree, flat);
    } else {
        // The older layout has no argument lists, so they are turned into links first. The result
        // is a separate tree that is freed here, while the caller goes on using the one it passed
        // in.
        TExpToken* links = ConvertArgListsToLinks(tree);
        SaveExpTokenTreeLegacy(links, flat);
        FreeExpTokenTree(links);
    }
    return flat;
}

TEST(RemoteCursorFilters, AddRequestsFollowTheServersVersion)
{
    // The versions lie around two thresholds: 0 gets the older tree and no estimate flag, 30400
    // and 30800 the current tree without the flag, 31100 and 33000 both.
    for (std::int64_t version : {std::int64_t{0}, std::int64_t{30400}, std::int64_t{30800}, std::int64_t{31100},
                                 std::int64_t{33000}}) {
        SCOPED_TRACE(version);
        OpenCursor f(version);
        const bool current = version >= 30400;
        const bool estimates = version >= 31100;
        // The estimate flag is the last item of both kinds of add request, so one helper can
        // extend the expected list of either.
        auto withEstimate = [&](std::vector<Bytes> items) {
            if (estimates) items.push_back(U8(1));
            return items;
        };

        // A tree handed over, kept by its owner: the bytes as the server reads them.
        ConstantTree constant;
        f.server.Reply(remote::REQUEST_ADDEXPRFILTER, 0, {I32(9), U8(2)});
        TFilter* handed = f.cursor->AddFilter(nullptr, nullptr, false, false, true, true, false, nullptr, false,
                                              constant.tree);
        const Bytes flat = ConstantTree::Flat(current);
        // The second item is the byte length of the flat tree that follows it, so it differs
        // between the two layouts even for this one constant.
        EXPECT_EQ(f.LastItems(), withEstimate({I32(Twin), I32(static_cast<std::int32_t>(flat.size())), flat, U8(0),
                                               U8(0), U8(1)}));
        EXPECT_EQ(handed->RemoteHandle, 9);
        EXPECT_EQ(handed->OptimizeLevel, 2);
        EXPECT_FALSE(handed->Active);
        EXPECT_EQ(handed->Bitmap, nullptr) << "the server keeps the records";

        // A text is parsed and prepared here; its tree travels with owns-tree set. BETWEEN
        // carries an argument list, which the older layout turns into links.
        TFilter* text = f.AddText("Name BETWEEN 'a' AND 'm'", 10, 1);
        const std::vector<Bytes> items = f.LastItems();
        // Seven items are the cursor handle, the length, the tree, three flags and the estimate
        // flag. The test stops here if the count is wrong, since the next checks index into the
        // list.
        ASSERT_EQ(items.size(), estimates ? 7u : 6u);
        EXPECT_EQ(items[2], Written(text->Expression, current));
        // The other layout must give different bytes; otherwise the check above could not tell
        // which of the two was sent.
        EXPECT_NE(items[2], Written(text->Expression, !current));
        EXPECT_EQ(items[1], I32(static_cast<std::int32_t>(items[2].size())));
        EXPECT_EQ(std::vector<Bytes>(items.begin() + 3, items.end()), withEstimate({U8(1), U8(0), U8(1)}));
        if (current) {
            // Reading the sent bytes back shows that they describe the same tree and not merely
            // that the serializer agrees with itself. The loaded tree belongs to the test, which
            // frees it.
            TExpToken* back = nullptr;
            LoadExpTokenTree(items[2].data(), items[2].size(), back);
            EXPECT_TRUE(ExpTokenTreesEqual(back, text->Expression));
            FreeExpTokenTree(back);
        }
        EXPECT_EQ(text->RemoteHandle, 10);
        EXPECT_EQ(text->OptimizeLevel, 1);

        // A callback filter sends only its options; its reply holds the handle alone.
        Asked asked;
        TFilter* callback = f.AddCallback(asked, 11);
        EXPECT_EQ(f.LastItems(), withEstimate({I32(Twin), U8(1), U8(1)}));
        EXPECT_EQ(callback->RemoteHandle, 11);
        EXPECT_EQ(callback->OptimizeLevel, 0);
        EXPECT_TRUE(callback->IsCallback);

        // The list keeps cumulative filters at its end.
        TFilter* late = f.AddText("Name = 'x'", 12);
        // The filter added last lands at index 2, ahead of the callback filter added before it.
        // The order is the handed tree, the BETWEEN text, the late text, then the callback.
        ASSERT_EQ(f.cursor->FilterCount(), 4);
        EXPECT_EQ(f.cursor->FilterAt(2), late);
        EXPECT_EQ(f.cursor->FilterAt(3), callback);
        // Frames keep the order of sending, so the late filter's 69 follows the callback's 70
        // although the list holds them the other way round. The first five codes come from the
        // login and the opening of the cursor.
        EXPECT_EQ(f.server.FrameCodes(), (std::vector<std::uint16_t>{82, 1, 5, 14, 15, 69, 69, 70, 69}));
    }
}

TEST(RemoteCursorFilters, ActivateDeactivateAndDropMoveToThePositionReply)
{
    enum class Op { Activate, Deactivate, Drop };
    struct Case {
        const char* what;
        Op op;
        // When set, the call gets a null filter, which means every filter and travels as handle 0.
        bool all;
        std::uint16_t code;
    } cases[] = {
        {"activate one", Op::Activate, false, remote::REQUEST_ACTIVATEFILTER},
        {"activate all", Op::Activate, true, remote::REQUEST_ACTIVATEFILTER},
        {"deactivate one", Op::Deactivate, false, remote::REQUEST_DEACTIVATEFILTER},
        {"deactivate all", Op::Deactivate, true, remote::REQUEST_DEACTIVATEFILTER},
        {"drop one", Op::Drop, false, remote::REQUEST_DROPFILTER},
        {"drop all", Op::Drop, true, remote::REQUEST_DROPFILTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenCursor f;
        Asked asked;
        TFilter* text = f.AddText("Name > 'k'", 21);
        TFilter* callback = f.AddCallback(asked, 22);
        // Deactivating needs active filters, so both are switched on first. That reply also moves
        // the cursor: its key is now filled with 1 and it no longer stands at the beginning, which
        // explains the different position expected in the request below.
        if (c.op == Op::Deactivate) {
            f.server.Reply(remote::REQUEST_ACTIVATEFILTER, 0, Position(1, 101, 5, 1));
            f.cursor->ActivateFilter(nullptr);
        }
        TFilter* target = c.all ? nullptr : callback;
        // The numbers differ from those of the opening and of the activation above, so the later
        // checks can only succeed if this reply was taken over.
        f.server.Reply(c.code, 0, Position(3, 103, 7, 3));
        const int before = f.Frames();
        switch (c.op) {
            case Op::Activate: f.cursor->ActivateFilter(target); break;
            case Op::Deactivate: f.cursor->DeactivateFilter(target); break;
            case Op::Drop: f.cursor->DropFilter(target); break;
        }
        ASSERT_EQ(f.Frames(), before + 1);
        EXPECT_EQ(f.server.FrameCode(before), c.code);
        // The position the cursor stood at before, then the filter's handle (0 for all).
        const Bytes key(KeySize, c.op == Op::Deactivate ? 1 : 0);
        const bool bof = c.op != Op::Deactivate;
        EXPECT_EQ(f.LastItems(), (std::vector<Bytes>{I32(Twin), key, U8(bof), U8(0), I32(c.all ? 0 : 22)}));
        EXPECT_EQ(f.cursor->GetRecordNumber(), 3);
        EXPECT_EQ(f.cursor->GetPhysicalRecordNumber(), 103);
        EXPECT_EQ(f.cursor->GetRecordCount(), 7);
        EXPECT_FALSE(f.cursor->AtBof());
        switch (c.op) {
            case Op::Activate:
                EXPECT_TRUE(callback->Active);
                // With one target the text filter must keep its state: it stays inactive after
                // activating the callback filter and stays active after deactivating it.
                EXPECT_EQ(text->Active, c.all);
                break;
            case Op::Deactivate:
                EXPECT_FALSE(callback->Active);
                EXPECT_EQ(text->Active, !c.all);
                break;
            case Op::Drop:
                // After a drop only the list is examined; a dropped filter's own fields are not
                // read through the old pointer.
                ASSERT_EQ(f.cursor->FilterCount(), c.all ? 0 : 1);
                if (!c.all) {
                    EXPECT_EQ(f.cursor->FilterAt(0), text);
                }
                break;
        }
    }

    // A filter of another cursor is not sent for: 10050.
    OpenCursor f;
    // It is built with this very cursor and even has a handle, but it never came through
    // AddFilter. Membership in the cursor's list is what counts, and it is checked before anything
    // is sent.
    auto stranger = std::make_unique<TFilter>(f.cursor.get());
    stranger->RemoteHandle = 5;
    const int before = f.Frames();
    EXPECT_EQ(CodeOf([&] { f.cursor->ActivateFilter(stranger.get()); }), VELLUM_NOSUCHFILTER);
    EXPECT_EQ(CodeOf([&] { f.cursor->DropFilter(stranger.get()); }), VELLUM_NOSUCHFILTER);
    EXPECT_EQ(f.Frames(), before);
}

TEST(RemoteCursorFilters, TheCallbackFilterAnswersTheServersQuestions)
{
    OpenCursor f;
    Asked asked;
    f.AddText("Name > 'k'", 21);
    TFilter* callback = f.AddCallback(asked, 22);
    // Kind 1: a record and its number; each answered with a 75 carrying the verdict.
    f.server.Reply(remote::REQUEST_ACTIVATEFILTER, Callback, {U8(1), Record(3), I32(103)});
    f.server.Reply(remote::REQUEST_CALLBACKRESPONSE, Callback, {U8(1), Record(4), I32(104)});
    f.server.Reply(remote::REQUEST_CALLBACKRESPONSE, 0, Position(1, 103, 1, 3));
    const int before = f.Frames();
    f.cursor->ActivateFilter(callback);
    EXPECT_EQ(asked.records, (std::vector<std::pair<int, std::int32_t>>{{3, 103}, {4, 104}}));
    ASSERT_EQ(f.Frames(), before + 3);
    EXPECT_EQ(f.server.FrameCode(before + 1), remote::REQUEST_CALLBACKRESPONSE);
    EXPECT_EQ(f.server.FrameItems(before + 1), (std::vector<Bytes>{U8(1)}));
    EXPECT_EQ(f.server.FrameItems(before + 2), (std::vector<Bytes>{U8(0)}));
    EXPECT_TRUE(callback->Active);
    EXPECT_EQ(f.cursor->GetRecordCount(), 1);

    // A callback that raises: the error passes, the session is left disconnected and the
    // request is not sent again.
    f.server.Reply(remote::REQUEST_DEACTIVATEFILTER, 0, Position(1, 103, 12, 3));
    f.cursor->DeactivateFilter(callback);
    asked.raise = true;
    f.server.More(remote::REQUEST_ACTIVATEFILTER, Callback, {U8(1), Record(5), I32(105)});
    // After the question the server sends nothing more. The code -1 is used for a step that waits
    // for no particular request, since the raising callback sends no verdict.
    f.server.Step(-1, "silent");
    const int frames = f.Frames();
    EXPECT_THROW(f.cursor->ActivateFilter(callback), std::runtime_error);
    EXPECT_FALSE(f.session->IsConnected());
    // One frame more than before: the activate request itself, with neither a verdict nor a second
    // copy after it.
    EXPECT_EQ(f.server.FrameCodes(frames + 1).size(), static_cast<std::size_t>(frames + 1));
    EXPECT_FALSE(callback->Active);
    EXPECT_EQ(f.cursor->GetRecordCount(), 12) << "the position stays as it was";
}

TEST(RemoteCursorFilters, HostileRepliesAre15002)
{
    enum class Op { AddText, AddCallback, Activate };
    // The fourth item is two bytes long where a position has a four-byte number.
    const std::vector<Bytes> shortCounter = {I32(1), I32(1), I32(1), U16(1)};
    // Complete in its items, but its key has 600 bytes where this table's keys have 8.
    const std::vector<Bytes> longKey = {I32(1), I32(1), I32(1), I32(1), I32(0), I64(0), I32(1), Bytes(600, 1), U8(0), U8(0)};
    struct Case {
        const char* what;
        Op op;
        // Zero scripts an ordinary, finished reply with bad items. Callback scripts a bad question
        // in the middle of a request. The two differ in what happens to the session.
        std::uint16_t result;
        std::vector<Bytes> items;
    } cases[] = {
        {"no handle", Op::AddText, 0, {}},
        {"a 2-byte handle", Op::AddText, 0, {U16(9), U8(1)}},
        {"a 5-byte handle", Op::AddText, 0, {Bytes(5, 9), U8(1)}},
        {"no optimize level", Op::AddText, 0, {I32(9)}},
        {"a 2-byte optimize level", Op::AddText, 0, {I32(9), U16(1)}},
        {"an optimize level of 3", Op::AddText, 0, {I32(9), U8(3)}},
        {"handle 0, which means every filter", Op::AddText, 0, {I32(0), U8(1)}},
        {"a callback filter's 8-byte handle", Op::AddCallback, 0, {I64(9)}},
        {"a position with a 2-byte counter", Op::Activate, 0, shortCounter},
        {"a 600-byte position key", Op::Activate, 0, longKey},
        {"a question's record one byte short", Op::Activate, Callback, {U8(1), Bytes(RecordBytes - 1, 3), I32(3)}},
        {"a question's record one byte long", Op::Activate, Callback, {U8(1), Bytes(RecordBytes + 1, 3), I32(3)}},
        {"a question's 2-byte record number", Op::Activate, Callback, {U8(1), Record(3), U16(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenCursor f;
        Asked asked;
        // Activating needs a filter that was added properly, so the count to be kept is 1 in those
        // cases and 0 in the add cases.
        TFilter* callback = c.op == Op::Activate ? f.AddCallback(asked, 22) : nullptr;
        const int filters = f.cursor->FilterCount();
        const std::uint16_t code = c.op == Op::AddText      ? remote::REQUEST_ADDEXPRFILTER
                                   : c.op == Op::AddCallback ? remote::REQUEST_ADDCALLBACKFILTER
                                                             : remote::REQUEST_ACTIVATEFILTER;
        // A malformed question gets no verdict, so no further request is scripted; the server just
        // falls silent.
        if (c.result == Callback) {
            f.server.More(code, Callback, c.items);
            f.server.Step(-1, "silent");
        } else {
            f.server.Reply(code, c.result, c.items);
        }
        const int before = f.Frames();
        EXPECT_EQ(CodeOf([&] {
                      switch (c.op) {
                          case Op::AddText:
                              f.cursor->AddFilter(nullptr, "Name = 'a'", false, false, true, true, false, nullptr,
                                                  true, nullptr);
                              break;
                          case Op::AddCallback:
                              f.cursor->AddFilter(&asked, nullptr, false, false, true, true, true, &Asked::Passes,
                                                  false, nullptr);
                              break;
                          case Op::Activate: f.cursor->ActivateFilter(callback); break;
                      }
                  }),
                  VELLUM_UNCOMPRESS);
        EXPECT_EQ(f.cursor->FilterCount(), filters) << "no filter without a handle";
        if (callback != nullptr) {
            EXPECT_FALSE(callback->Active);
        }
        // The question's items are checked before the callback is called, so a record of 31 or 33
        // bytes never reaches it.
        EXPECT_TRUE(asked.records.empty());
        // A malformed question leaves the exchange half done: disconnected, nothing resent.
        EXPECT_EQ(f.session->IsConnected(), c.result != Callback);
        EXPECT_EQ(f.server.FrameCodes(before + 1).size(), static_cast<std::size_t>(before + 1));
    }
}

TEST(RemoteCursorFilters, ADropReconnectsOnceAndResendsTheSameBytes)
{
    OpenCursor f;
    Asked asked;
    // The add request: one reconnect with the session id, then its bytes again.
    f.server.Step(remote::REQUEST_ADDCALLBACKFILTER, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_ADDCALLBACKFILTER, 0, {I32(31)});
    const int add = f.Frames();
    TFilter* filter = f.cursor->AddFilter(&asked, nullptr, false, false, true, true, true, &Asked::Passes, false, nullptr);
    EXPECT_EQ(filter->RemoteHandle, 31);
    ASSERT_EQ(f.Frames(), add + 3);
    EXPECT_EQ(f.server.FrameCode(add + 1), remote::REQUEST_RECONNECT);
    EXPECT_EQ(f.server.FrameItems(add + 1)[1], I32(77));
    // Whole frames are compared, so the resent request may not be built anew with anything changed
    // in it.
    EXPECT_EQ(f.server.FrameBytes(add + 2), f.server.FrameBytes(add));

    // Activate the same way; the position of the resent request's reply is taken.
    f.server.Step(remote::REQUEST_ACTIVATEFILTER, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_ACTIVATEFILTER, 0, Position(2, 102, 4, 2));
    const int activate = f.Frames();
    f.cursor->ActivateFilter(filter);
    ASSERT_EQ(f.Frames(), activate + 3);
    EXPECT_EQ(f.server.FrameBytes(activate + 2), f.server.FrameBytes(activate));
    EXPECT_TRUE(filter->Active);
    EXPECT_EQ(f.cursor->GetRecordCount(), 4);

    // A second drop passes on 11276 and changes nothing.
    f.server.Step(remote::REQUEST_DROPFILTER, "close");
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Step(remote::REQUEST_DROPFILTER, "close");
    EXPECT_EQ(CodeOf([&] { f.cursor->DropFilter(filter); }), VELLUM_REMOTECOMMLOST);
    EXPECT_EQ(f.cursor->FilterCount(), 1);
    EXPECT_FALSE(f.session->IsConnected());

    // The server's error is raised and not resent.
    f.server.Reply(remote::REQUEST_RECONNECT, 0);
    f.server.Reply(remote::REQUEST_DROPFILTER, VELLUM_NOSUCHFILTER);
    const int refused = f.Frames();
    EXPECT_EQ(CodeOf([&] { f.cursor->DropFilter(filter); }), VELLUM_NOSUCHFILTER);
    EXPECT_EQ(f.Frames(), refused + 2) << "the reconnect and one drop request";
    EXPECT_EQ(f.cursor->FilterCount(), 1);
    EXPECT_TRUE(f.session->IsConnected());
}

}  // namespace
