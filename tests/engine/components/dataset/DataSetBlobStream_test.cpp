// The BLOB stream over a real table: construction in every state and mode, the value written
// and posted, reads, seeks, writes, truncation and the size at every position, values of every
// size, engine failures naming this field, the re-read of a rewritten value, and a destructor
// that raises nothing.

#include <functional>
#include <map>

#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumBlobStream.h"
#include "platform/db/base/DbErrors.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/Stream.h"
#include "platform/db/fields/FieldClasses.h"
#include "tests/engine/components/dataset/BlobTestSupport.h"

namespace datasettest {
namespace {

using platform::db::bmRead;
using platform::db::bmReadWrite;
using platform::db::bmWrite;
using platform::db::soBeginning;
using platform::db::soCurrent;
using platform::db::soEnd;
using platform::db::TBlobField;
using platform::db::TBlobStreamMode;
using platform::db::TField;
using platform::db::TStream;

// Drives BLOB streams made by CreateBlobStream over the NOTES table and compares what they do with
// what a second cursor finds stored. A stream is taken from a dataset in a given state and mode,
// used, and destroyed before the post or cancel, because its destruction closes the BLOB and
// signals the field change. The hooked dataset sits between stream and cursor and can answer
// chosen calls with an engine code, while a data link and an error collector record the side
// effects. Open BLOB counts are checked after the streams are gone, so a leaked BLOB shows up.
constexpr std::int64_t MaxPosition = 2147483647;

// A dataset whose BLOB calls can be made to answer a code instead of reaching the cursor,
// and that counts the calls that did reach it.
class THookDataSet : public TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;

    // Codes to answer, first first, per call: "open", "read", "write", "close".
    std::map<std::string, std::vector<EngineCode>> Inject;
    // Counts calls by name, including those answered with an injected code, since Injected
    // increments before it looks for one.
    std::map<std::string, int> Calls;

protected:
    EngineCode OpenFieldBlob(int fieldNo, std::uint8_t* record, std::uint8_t mode, std::uint32_t& size) override
    {
        // An injected code returns before the cursor is touched, so no BLOB is opened and size is
        // left as the caller set it.
        if (EngineCode code = Injected("open")) return code;
        return TTestDataSet::OpenFieldBlob(fieldNo, record, mode, size);
    }
    EngineCode ReadFieldBlob(int fieldNo, std::uint8_t* record, std::uint32_t offset, std::uint32_t count,
                             std::uint8_t* destination, std::uint32_t& countRead) override
    {
        if (EngineCode code = Injected("read")) return code;
        return TTestDataSet::ReadFieldBlob(fieldNo, record, offset, count, destination, countRead);
    }
    EngineCode WriteFieldBlob(int fieldNo, std::uint8_t* record, std::uint32_t offset, std::uint32_t count,
                              const std::uint8_t* source) override
    {
        if (EngineCode code = Injected("write")) return code;
        return TTestDataSet::WriteFieldBlob(fieldNo, record, offset, count, source);
    }
    // A failing close still closes, so the cursor's list stays as the test left it.
    EngineCode CloseFieldBlob(int fieldNo, std::uint8_t* record) override
    {
        const EngineCode closed = TTestDataSet::CloseFieldBlob(fieldNo, record);
        if (EngineCode code = Injected("close")) return code;
        return closed;
    }

private:
    // Takes the codes for a call in order, one per call, and answers 0 when none is left, which
    // lets the call through to the cursor. With two codes under "open", the first two opens fail
    // and the third is real. Looking up a name not seen before creates an empty list, so tests
    // need not prepare one.
    EngineCode Injected(const std::string& call)
    {
        ++Calls[call];
        std::vector<EngineCode>& codes = Inject[call];
        if (codes.empty()) return 0;
        const EngineCode code = codes.front();
        codes.erase(codes.begin());
        return code;
    }
};

// Counts the field changes a dataset signals; may be told to raise on them.
class TFieldChangeLink : public platform::db::TDataLink {
public:
    int Changes = 0;
    bool Raise = false;

protected:
    void RecordChanged(TField* field) override
    {
        // A null field means the notification is not about a single field, so it is left out of
        // the count.
        if (field == nullptr) return;
        // Counted before raising, so a refused change is still recorded.
        ++Changes;
        if (Raise) throw platform::EDatabaseError("control refused the change");
    }
};

// Collects what reaches the error display while it lives.
class TErrorCollector {
public:
    TErrorCollector()
        : previous_(platform::db::SetExceptionHandler([this](const std::exception& e) { Messages.push_back(e.what()); }))
    {
    }
    // The installed handler captures this object, so the previous one must be back before the
    // collector's members are gone.
    ~TErrorCollector() { platform::db::SetExceptionHandler(previous_); }
    std::vector<std::string> Messages;

private:
    // Declared after Messages on purpose of order: members are initialised as declared, so the
    // list exists by the time initialising this one installs the handler that appends to it.
    platform::db::TExceptionHandler previous_;
};

class DataSetBlobStream : public BlobTest {
protected:
    THookDataSet* OpenHooked()
    {
        auto* dataSet = CreateComponent<THookDataSet>(root.get());
        dataSet->SetDatabaseName("Agency");
        dataSet->TableName = "NOTES";
        dataSet->IndexSlot = RecordNumberOrder;
        dataSet->Open();
        return dataSet;
    }

    // The cast is unchecked and relies on the fixture declaring Memo as a BLOB field of NOTES.
    static TBlobField& Memo(TTestDataSet& dataSet) { return static_cast<TBlobField&>(dataSet.FieldByName("Memo")); }

    // Reads until a call returns 0, which is the sole way out of the loop, and keeps short reads.
    // The 9 bytes of "new value" in pieces of 4 arrive as 4, 4 and 1, followed by the 0 that ends
    // it.
    static std::string ReadAll(TStream& stream, std::int64_t piece)
    {
        std::string value;
        std::vector<char> chunk(static_cast<std::size_t>(piece));
        for (;;) {
            const std::int64_t n = stream.Read(chunk.data(), piece);
            if (n == 0) return value;
            value.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }

    // Writes from the stream's current position, with a shorter last piece; an empty value makes
    // no call at all. A value of 5 * 1024 * 1024 + 3 bytes in pieces of 65536 takes 80 full writes
    // and one of 3. The function must return void, because a failed ASSERT_EQ returns from it, and
    // that leaves this helper but not the calling test.
    static void WriteAll(TStream& stream, const std::string& value, std::size_t piece)
    {
        for (std::size_t at = 0; at < value.size(); at += piece) {
            const std::size_t n = std::min(piece, value.size() - at);
            ASSERT_EQ(static_cast<std::int64_t>(n), stream.Write(value.data() + at, static_cast<std::int64_t>(n)));
        }
    }
};

TEST_F(DataSetBlobStream, ConstructionByStateReadOnlyAndMode)
{
    AppendNote("hello world");
    struct Case {
        const char* What;
        platform::db::TDataSetState State;
        bool ReadOnly;
        TBlobStreamMode Mode;
        std::string Error;  // empty: opens
        std::int64_t Size;  // when it opens
    };
    const std::string readOnly = "Field Memo cannot be modified.";
    // A size of 11 is the length of "hello world", and 0 shows that write mode drops the old value
    // at construction. The read-only field in browse breaks two rules at once and fixes which
    // message wins: the read-only one comes before the state one.
    const std::vector<Case> cases{
        {"write in browse", platform::db::dsBrowse, false, bmWrite, SNotEditOrInsertMode, 0},
        {"read-write in browse", platform::db::dsBrowse, false, bmReadWrite, SNotEditOrInsertMode, 0},
        {"write on a read-only field", platform::db::dsEdit, true, bmWrite, readOnly, 0},
        {"read-write on a read-only field", platform::db::dsEdit, true, bmReadWrite, readOnly, 0},
        {"read-only field in browse", platform::db::dsBrowse, true, bmWrite, readOnly, 0},
        {"write in edit starts empty", platform::db::dsEdit, false, bmWrite, "", 0},
        {"read-write in edit keeps the value", platform::db::dsEdit, false, bmReadWrite, "", 11},
        {"write in insert", platform::db::dsInsert, false, bmWrite, "", 0},
        {"read in browse", platform::db::dsBrowse, false, bmRead, "", 11},
        {"read in edit", platform::db::dsEdit, false, bmRead, "", 11},
        {"read of a read-only field", platform::db::dsBrowse, true, bmRead, "", 11},
    };
    for (const Case& c : cases) {
        // A new dataset for each case keeps the read-only setting and the state of one case out of
        // the next; it is deleted at the end of the loop body.
        TTestDataSet* dataSet = OpenNotes();
        TBlobField& memo = Memo(*dataSet);
        memo.SetReadOnly(c.ReadOnly);
        if (c.State == platform::db::dsEdit) dataSet->Edit();
        if (c.State == platform::db::dsInsert) dataSet->Insert();
        if (!c.Error.empty()) {
            EXPECT_EQ(c.Error, ErrorOf([&] { (void)dataSet->CreateBlobStream(memo, c.Mode); })) << c.What;
        } else {
            auto stream = dataSet->CreateBlobStream(memo, c.Mode);
            EXPECT_EQ(c.Size, stream->Size()) << c.What;
        }
        // The stream went out of scope above, so its BLOB is closed before the cancel. The stored
        // memo must then still be whole, even where write mode had emptied the value in the edit
        // buffer.
        if (dataSet->State() != platform::db::dsBrowse) dataSet->Cancel();
        EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount()) << c.What;
        EXPECT_EQ("hello world", StoredNote(1)) << c.What;
        delete dataSet;
    }
}

TEST_F(DataSetBlobStream, AStateWithoutARecordBufferLeavesTheStreamUnopened)
{
    THookDataSet* dataSet = OpenHooked();  // NOTES is empty
    auto stream = dataSet->CreateBlobStream(Memo(*dataSet), bmRead);
    char bytes[4] = {};
    EXPECT_EQ(0, stream->Read(bytes, 4));
    EXPECT_EQ(0, stream->Write("abcd", 4));
    EXPECT_EQ(0, stream->Size());
    // Destroyed before the counts are taken, so that a close made by the destructor would be
    // counted too.
    stream.reset();
    EXPECT_EQ(0, dataSet->Calls["open"] + dataSet->Calls["read"] + dataSet->Calls["write"] + dataSet->Calls["close"]);
}

TEST_F(DataSetBlobStream, AWrittenStreamMarksTheFieldSignalsOnceAndIsPosted)
{
    AppendNote("hello world");
    TTestDataSet* dataSet = OpenNotes();
    TFieldChangeLink link;
    TGrid grid(root.get(), *dataSet, 1);
    // The link shares the grid's data source and so hears the same field notifications that a
    // control on the form would.
    link.SetDataSource(grid.Source);
    TBlobField& memo = Memo(*dataSet);
    dataSet->Edit();
    {
        auto stream = dataSet->CreateBlobStream(memo, bmWrite);
        EXPECT_EQ(10, stream->Write("0123456789", 10));
        // Writing alone signals nothing; the single change arrives when the stream is destroyed at
        // the end of this block.
        EXPECT_EQ(0, link.Changes);
    }
    EXPECT_TRUE(memo.Modified());
    EXPECT_EQ(1, link.Changes);
    // Ten bytes over the eleven of "hello world" would leave a trailing "d" if write mode did not
    // start from an empty value. This read comes before the post and so sees the value of the edit
    // buffer.
    EXPECT_EQ("0123456789", memo.AsString());
    dataSet->Post();
    EXPECT_EQ("0123456789", memo.AsString());
    EXPECT_EQ("0123456789", StoredNote(1));

    // A second write stream in one edit starts from an empty value too.
    dataSet->Edit();
    memo.SetAsString("hello world");
    // Without a fresh start the second assignment would give "hillo world" instead of "hi".
    memo.SetAsString("hi");
    dataSet->Post();
    EXPECT_EQ("hi", StoredNote(1));
    EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount());
}

TEST_F(DataSetBlobStream, ManyPostedWritesLeaveNoBlobOpen)
{
    AppendNote("start");
    TTestDataSet* dataSet = OpenNotes();
    TBlobField& memo = Memo(*dataSet);
    // A BLOB left open by any round would still be in the cursor's list at the end, so the final
    // count covers all 130 posts.
    for (int i = 0; i < 130; ++i) {
        dataSet->Edit();
        memo.SetAsString("value " + std::to_string(i));
        dataSet->Post();
    }
    EXPECT_EQ("value 129", StoredNote(1));
    EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount());
}

TEST_F(DataSetBlobStream, ReadAndSeekAtEveryPositionOfAHundredBytes)
{
    const std::string value = Pattern(100);
    AppendNote(value);
    TTestDataSet* dataSet = OpenNotes();
    auto stream = dataSet->CreateBlobStream(Memo(*dataSet), bmRead);
    EXPECT_EQ(100, stream->Size());
    struct Read {
        std::int64_t At, Count, Bytes;
    };
    // A read is cut at the end of the value: 10 bytes asked at 95 give 5. At or past 100 it gives
    // 0 and the position stays where it was set, even at the largest one.
    for (const Read& r : std::vector<Read>{{0, 10, 10}, {0, 100, 100}, {95, 10, 5}, {99, 1, 1}, {100, 10, 0},
                                           {150, 10, 0}, {MaxPosition, 10, 0}}) {
        stream->SetPosition(r.At);
        std::string bytes(static_cast<std::size_t>(r.Count), '\0');
        EXPECT_EQ(r.Bytes, stream->Read(bytes.data(), r.Count)) << r.At;
        // The start is limited to 100 because substr throws for a start beyond the string's size,
        // while a start equal to the size gives an empty string.
        EXPECT_EQ(value.substr(std::min<std::size_t>(static_cast<std::size_t>(r.At), 100),
                               static_cast<std::size_t>(r.Bytes)),
                  bytes.substr(0, static_cast<std::size_t>(r.Bytes)))
            << r.At;
        EXPECT_EQ(r.At + r.Bytes, stream->Position()) << r.At;
    }
    struct Seek {
        std::int64_t From, Offset;
        platform::db::TSeekOrigin Origin;
        std::int64_t To;  // -1: refused, the position stays
    };
    // The target must lie between 0 and MaxPosition, both included, but may pass the value's end.
    // From 10, an offset of -10 reaches 0 and -11 is refused; MaxPosition - 10 lands exactly on
    // the limit and MaxPosition - 9 is one too far. Offsets from soEnd count from 100, so -30
    // gives 70 and 50 gives 150.
    for (const Seek& s : std::vector<Seek>{{10, 5, soBeginning, 5},
                                           {10, 5, soCurrent, 15},
                                           {10, -10, soCurrent, 0},
                                           {10, -11, soCurrent, -1},
                                           {10, -1, soBeginning, -1},
                                           {10, 0, soEnd, 100},
                                           {10, -30, soEnd, 70},
                                           {10, 50, soEnd, 150},
                                           {10, -101, soEnd, -1},
                                           {10, MaxPosition, soBeginning, MaxPosition},
                                           {10, MaxPosition + 1, soBeginning, -1},
                                           {10, MaxPosition - 10, soCurrent, MaxPosition},
                                           {10, MaxPosition - 9, soCurrent, -1},
                                           {10, MaxPosition, soEnd, -1},
                                           {10, std::numeric_limits<std::int64_t>::min(), soCurrent, -1}}) {
        // Set anew for each row, so a refused seek can be told by the position still being From.
        stream->SetPosition(s.From);
        if (s.To < 0) {
            EXPECT_THROW(stream->Seek(s.Offset, s.Origin), platform::db::EStreamError) << s.Offset;
            EXPECT_EQ(s.From, stream->Position()) << s.Offset;
        } else {
            EXPECT_EQ(s.To, stream->Seek(s.Offset, s.Origin)) << s.Offset;
            EXPECT_EQ(s.To, stream->Position()) << s.Offset;
        }
    }
}

TEST_F(DataSetBlobStream, WritesTruncationAndSizeAtEveryPosition)
{
    const std::string value = Pattern(100);
    AppendNote(value);
    TTestDataSet* dataSet = OpenNotes();
    TBlobField& memo = Memo(*dataSet);

    // A write past the end leaves a zero-filled gap.
    dataSet->Edit();
    {
        auto stream = dataSet->CreateBlobStream(memo, bmReadWrite);
        stream->SetPosition(120);
        EXPECT_EQ(3, stream->Write("end", 3));
        EXPECT_EQ(123, stream->Position());
        // The size follows the write's end: 100 bytes of value, 20 of gap and 3 written.
        EXPECT_EQ(123, stream->Size());
    }
    dataSet->Post();
    EXPECT_EQ(value + std::string(20, '\0') + "end", StoredNote(1));

    struct Cut {
        std::int64_t At;
        std::string Expected;
    };
    // The rows depend on their order, because each starts from the value the one before it posted:
    // 123 bytes, then 0, then 50. Writing 100 bytes at 0 makes the value 100 long in the second
    // and third rows. Truncating at 200 therefore extends it with exactly 100 zero bytes; run
    // first, that row would still find "end" at 120.
    for (const Cut& c : std::vector<Cut>{{0, ""}, {50, value.substr(0, 50)}, {200, value + std::string(100, '\0')}}) {
        dataSet->Edit();
        {
            auto stream = dataSet->CreateBlobStream(memo, bmReadWrite);
            stream->SetPosition(0);
            stream->Write(value.data(), 100);
            stream->Seek(c.At, soBeginning);
            // Truncate cuts or extends the value to the current position, so the seek above
            // chooses the new size. The cast relies on CreateBlobStream returning a
            // TVellumBlobStream.
            static_cast<TVellumBlobStream&>(*stream).Truncate();
            EXPECT_EQ(static_cast<std::int64_t>(c.Expected.size()), static_cast<TVellumBlobStream&>(*stream).GetSize())
                << c.At;
            EXPECT_EQ(c.At, stream->Position()) << c.At;
        }
        dataSet->Post();
        EXPECT_TRUE(c.Expected == StoredNote(1)) << c.At;
        // A memo cut to nothing reads as null, not as an empty but present value.
        EXPECT_EQ(c.Expected.empty(), memo.IsNull()) << c.At;
    }

    // An end past the engine's offsets is refused before the engine is asked.
    dataSet->Edit();
    {
        auto stream = dataSet->CreateBlobStream(memo, bmReadWrite);
        stream->SetPosition(MaxPosition);
        // One byte at MaxPosition would end at MaxPosition + 1. The empty write below ends at
        // MaxPosition itself and is accepted.
        EXPECT_THROW(stream->Write("x", 1), platform::db::EStreamError);
        EXPECT_EQ(MaxPosition, stream->Position());
        EXPECT_EQ(0, stream->Write("x", 0));
    }
    dataSet->Cancel();
}

TEST_F(DataSetBlobStream, ValuesOfEverySizeAreWrittenAndReadInPieces)
{
    std::unique_ptr<TDataCursor> probe = OpenReader("NOTES");
    const std::size_t block = probe->GetBlobBlockDataSize();
    probe->Close(false);
    const std::vector<std::string> values{"", "x", Pattern(block), Pattern(block + 1), Pattern(5 * 1024 * 1024 + 3)};
    TTestDataSet* dataSet = OpenNotes();
    TBlobField& memo = Memo(*dataSet);
    for (const std::string& value : values) {
        dataSet->Append();
        {
            auto stream = dataSet->CreateBlobStream(memo, bmWrite);
            WriteAll(*stream, value, 65536);
            EXPECT_EQ(static_cast<std::int64_t>(value.size()), stream->Size());
        }
        dataSet->Post();
    }
    dataSet->First();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Records were appended in the order of the list, and record numbers start at 1 where the
        // index starts at 0.
        EXPECT_TRUE(values[i] == StoredNote(static_cast<std::int32_t>(i + 1))) << i;
        auto stream = dataSet->CreateBlobStream(memo, bmRead);
        EXPECT_EQ(static_cast<std::int64_t>(values[i].size()), stream->Seek(0, soEnd)) << i;
        stream->SetPosition(0);
        EXPECT_TRUE(values[i] == ReadAll(*stream, 4096)) << i;
        char byte = 0;
        EXPECT_EQ(0, stream->Read(&byte, 1)) << i;
        // An open stream keeps its BLOB open, so it must go before the count is compared with 0.
        stream.reset();
        EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount()) << i;
        dataSet->Next();
    }
}

TEST_F(DataSetBlobStream, EngineFailuresNameThisFieldTableAndDatabase)
{
    AppendNote("hello world");
    // An earlier failure names another table.
    TTestDataSet* other = MakeDataSet("MISSING");
    // Leaves error details about MISSING behind; the contexts checked below must come from the
    // failing BLOB call and not from this open.
    EXPECT_NE(0, CodeOf([&] { other->Open(); }));
    THookDataSet* dataSet = OpenHooked();
    const std::string database = dataSet->Handle()->GetDatabaseName().View().data();
    for (const char* call : {"read", "write"}) {
        dataSet->Edit();
        auto stream = dataSet->CreateBlobStream(Memo(*dataSet), bmReadWrite);
        // Injected after the stream is built, so the failure meets the call under test and not the
        // construction.
        dataSet->Inject[call] = {VELLUM_INVALIDBLOBHANDLE};
        char bytes[4] = {};
        try {
            if (std::string(call) == "read")
                stream->Read(bytes, 4);
            else
                stream->Write(bytes, 4);
            // Reached when the call raised nothing, which would otherwise pass unnoticed.
            ADD_FAILURE() << call;
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(VELLUM_INVALIDBLOBHANDLE, e.ErrorCode) << call;
            EXPECT_EQ("Memo", std::string(e.ErrorContext[CtxField].View())) << call;
            EXPECT_EQ("NOTES", std::string(e.ErrorContext[CtxTable].View())) << call;
            EXPECT_EQ(database, std::string(e.ErrorContext[CtxDatabase].View())) << call;
        }
        stream.reset();
        dataSet->Cancel();
    }
    // An end past the engine's offsets is refused before the engine is asked.
    dataSet->Edit();
    {
        auto stream = dataSet->CreateBlobStream(Memo(*dataSet), bmReadWrite);
        const int writes = dataSet->Calls["write"];
        stream->SetPosition(MaxPosition - 2);
        EXPECT_THROW(stream->Write("abcd", 4), platform::db::EStreamError);
        // Four bytes at MaxPosition - 2 would end at MaxPosition + 2. The unchanged count, taken
        // after construction, proves that no write call was made.
        EXPECT_EQ(writes, dataSet->Calls["write"]);
        EXPECT_EQ(MaxPosition - 2, stream->Position());
    }
    dataSet->Cancel();
    // 9998 ends a read as the end of the value does.
    auto stream = dataSet->CreateBlobStream(Memo(*dataSet), bmRead);
    dataSet->Inject["read"] = {VELLUM_INVALIDBLOBOFFSET};
    char bytes[4] = {};
    EXPECT_EQ(0, stream->Read(bytes, 4));
    EXPECT_EQ(0, stream->Position());
    // The injected code was used up by the read before, and that read did not move the position,
    // so this one gets the first four bytes.
    EXPECT_EQ(4, stream->Read(bytes, 4));
}

TEST_F(DataSetBlobStream, ARewrittenValueIsReadAfterOneRereadOnlyInBrowse)
{
    AppendNote("old", "one");
    THookDataSet* dataSet = OpenHooked();
    TBlobField& memo = Memo(*dataSet);
    // Done after the dataset has opened, so its record buffer still refers to the old value and
    // the stream's first open has to fail.
    RewriteNote(1, "new value");
    {
        auto stream = dataSet->CreateBlobStream(memo, bmRead);
        EXPECT_EQ("new value", ReadAll(*stream, 4));
    }
    // A second 8708 is raised.
    dataSet->Inject["open"] = {VELLUM_KEYORRECDELETED, VELLUM_KEYORRECDELETED};
    // The first code uses up the one re-read and the second meets the retry. With a single code
    // the retry would succeed and CodeOf would return 0.
    EXPECT_EQ(VELLUM_KEYORRECDELETED, CodeOf([&] { (void)dataSet->CreateBlobStream(memo, bmRead); }));
    // In edit the buffer holds unposted changes: raised at once, the edits stay.
    dataSet->Edit();
    dataSet->FieldByName("Title").SetAsString("edited");
    dataSet->Inject["open"] = {VELLUM_KEYORRECDELETED};
    // One code is enough here: if the open were retried it would succeed, and the record read
    // again would lose the edited title.
    EXPECT_EQ(VELLUM_KEYORRECDELETED, CodeOf([&] { (void)dataSet->CreateBlobStream(memo, bmReadWrite); }));
    EXPECT_EQ("edited", dataSet->FieldByName("Title").AsString());
    dataSet->Cancel();
    EXPECT_EQ(0u, dataSet->Handle()->GetOpenBlobCount());
}

TEST_F(DataSetBlobStream, TheDestructorSendsItsFailuresToTheErrorDisplay)
{
    AppendNote("hello world");
    THookDataSet* dataSet = OpenHooked();
    TBlobField& memo = Memo(*dataSet);
    TErrorCollector collector;
    {
        auto stream = dataSet->CreateBlobStream(memo, bmRead);
        dataSet->Inject["close"] = {VELLUM_INVALIDBLOBHANDLE};
        // Destructors do not let exceptions out by default; one that escaped would end the
        // program. The failed close therefore has to arrive in the collector.
        EXPECT_NO_THROW(stream.reset());
    }
    ASSERT_EQ(1u, collector.Messages.size());
    EXPECT_NE(std::string::npos, collector.Messages[0].find("10030")) << collector.Messages[0];

    TFieldChangeLink link;
    TGrid grid(root.get(), *dataSet, 1);
    link.SetDataSource(grid.Source);
    dataSet->Edit();
    // Set after Edit, so the refusal can come just from the signal of the stream's destructor.
    link.Raise = true;
    {
        auto stream = dataSet->CreateBlobStream(memo, bmWrite);
        stream->Write("new", 3);
        EXPECT_NO_THROW(stream.reset());
    }
    // The collector has been alive since the failed close, so its message is still first in the
    // list.
    ASSERT_EQ(2u, collector.Messages.size());
    EXPECT_EQ("control refused the change", collector.Messages[1]);
    // The link is still attached; a change signalled during the post must not be refused.
    link.Raise = false;
    // The value written is not lost by the failure to signal.
    EXPECT_TRUE(memo.Modified());
    dataSet->Post();
    EXPECT_EQ("new", StoredNote(1));
}

}  // namespace
}  // namespace datasettest
