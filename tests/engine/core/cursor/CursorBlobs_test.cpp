// BLOB access through the cursor: values of every size class written, read at offsets and
// across the end, posted, re-read after a reopen; the open count, close before post,
// cancel, truncation, a rewrite by another cursor, the open limit, copies of a record, the
// chains freed by a delete, and the refused offsets and handles as one table.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/tables/BlobFile.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/support/CursorTableFixture.h"
#include "tests/support/WriteFault.h"

namespace {

using namespace cursortest;

using TBytes = std::vector<std::uint8_t>;

// Field numbers count from 1, while fields_ is a vector counted from 0, so a lookup by field
// number uses index number - 1.
constexpr int NameField = 2;
constexpr int NotesField = 3;
constexpr int PhotoField = 4;
// Data bytes of one 512-byte block.
constexpr std::uint32_t BlockData = DefaultBlobBlockSize - BlobBlockHeaderSize;

// The same size and seed give the same bytes, so a test regenerates the expected value instead of
// keeping it. With one seed a shorter pattern is a prefix of a longer one, so tests that must tell
// an old value from a new one of equal size use different seeds.
TBytes Pattern(std::size_t size, std::uint32_t seed)
{
    TBytes bytes(size);
    // Unsigned arithmetic wraps modulo 2^32 here, which is well defined. Seed 0 still starts from
    // x = 1.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 of the state are taken because the low bits of a generator with a
        // power-of-two modulus repeat after short periods.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Fixture with one table, FORMS, and one cursor on it. Tests handle records as raw byte buffers. A
// BLOB field in such a buffer holds a block number while it is closed and the negated handle of a
// memory buffer while it is open, and most checks rest on telling the two apart.
class BlobTable : public ::testing::Test {
protected:
    // The primary index is on Name, so a record needs its own name and Find can search by it.
    // Reference and HasValue later read the offsets from the same fields_ the table was created
    // with.
    void SetUp() override
    {
        fields_ = {
            MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
            MakeField(2, "Name", fldString, 20),
            MakeField(3, "Notes", fldBlob, 0, fldstMemo),
            MakeField(4, "Photo", fldBlob),
        };
        LayOutFields(fields_);
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        env_.CreateTable("FORMS", fields_, &primary, {});
        Reopen();
    }

    // The old cursor is destroyed before the new one is opened. A plain assignment would open the
    // new one while the old one was still alive, and the values read next might not have to come
    // from a fresh open.
    void Reopen()
    {
        cursor_.reset();
        cursor_ = env_.OpenCursor("FORMS");
    }

    // Sets nothing but the name, so the BLOB fields start without a value until Write opens them.
    // The result serves both as a record to append and as the search key in Find.
    TBytes NewRecord(const std::string& name) const
    {
        TBytes buffer(cursor_->GetRecordBufferSize());
        cursor_->InitRecordBuffer(buffer.data());
        TRecordImage image(fields_, buffer.size());
        image.SetString(NameField, name);
        std::memcpy(buffer.data(), image.Data(), buffer.size());
        return buffer;
    }

    // Opens the field for writing and writes the value at offset 0 in pieces; stays open.
    void Write(TBytes& buffer, int field, const TBytes& value, std::uint32_t piece = 100000)
    {
        // The truncation comes before the writes, so a shorter value does not keep the tail of a
        // longer one already in the field. An empty value runs no write and leaves the field open
        // with size 0. A failing ASSERT returns from this helper alone, and the calling test goes
        // on.
        std::uint32_t size = 0;
        // The sixth argument, false here, asks for a kept buffer: it outlives the post, so callers
        // end with CloseRecordBlobs, FreeBlobBuffers or a new cursor. The last argument is 2 for a
        // write open and 1 for a read open.
        ASSERT_EQ(cursor_->OpenBlob(field, buffer.data(), false, false, size, false, 2), 0);
        ASSERT_EQ(cursor_->TruncateBlob(field, buffer.data(), false, 0), 0);
        // The last piece is cut to what remains. For 3 MiB in pieces of 70000 that is 44 full
        // pieces, 3080000 bytes, and one of 65728.
        for (std::uint32_t at = 0; at < value.size(); at += piece) {
            const std::uint32_t n = std::min<std::uint32_t>(piece, static_cast<std::uint32_t>(value.size()) - at);
            ASSERT_EQ(cursor_->WriteBlob(field, buffer.data(), false, n, value.data() + at, at), 0);
        }
    }

    // The field's whole value through a temporary read open.
    TBytes Value(TBytes& buffer, int field)
    {
        // Opens, reads and closes in one go, so the buffer's reference is back to what it was
        // before the call. An open that fails is thrown as an engine error, since ASSERT macros
        // cannot be used in a function that returns a value.
        std::uint32_t size = 0;
        const EngineCode code = cursor_->OpenBlob(field, buffer.data(), false, false, size, true, 1);
        if (code != 0) throw EVellumEngineError(code);
        TBytes bytes(size);
        std::uint32_t read = 0;
        EXPECT_EQ(cursor_->ReadBlob(field, buffer.data(), false, read, size, bytes.data(), 0), 0);
        EXPECT_EQ(read, size);
        EXPECT_EQ(cursor_->CloseBlob(field, buffer.data(), false, false), 0);
        return bytes;
    }

    // The record of that name, positioned on it.
    TBytes Find(const std::string& name)
    {
        // Moves the cursor as well as reading, and some callers use it just for that before
        // DeleteRecord. A missing name throws std::runtime_error, which the tests use to show that
        // a record is gone. The read takes false as its second argument; callers about to edit
        // read once more with true.
        TBytes key = NewRecord(name);
        if (!cursor_->FindKey(false, key.data(), nullptr, 0, false, 1)) throw std::runtime_error("not found");
        TBytes buffer(cursor_->GetRecordBufferSize());
        if (cursor_->GetCurrentRecord(buffer.data(), false) != 0) throw std::runtime_error("no record");
        return buffer;
    }

    // A field starts with a flag byte, nonzero when there is a value, and the 32-bit reference
    // follows it, hence the + 1. A negative result is minus the handle of an open buffer, a
    // positive one the first block of the stored chain, and 0 means no chain.
    std::int32_t Reference(const TBytes& buffer, int field) const
    {
        return GetI32(buffer.data() + fields_[field - 1].Offset + 1);
    }
    bool HasValue(const TBytes& buffer, int field) const { return buffer[fields_[field - 1].Offset] != 0; }

    // Every BLOB chain of the record is sound.
    void ExpectSoundChains(const TBytes& record)
    {
        // The record must have its BLOB fields closed, because an open one would hand over a
        // negative handle instead of a first block. The record number and the identifier go along,
        // so the chain is checked against the record it should belong to.
        for (int field : {NotesField, PhotoField}) {
            std::int32_t first = Reference(record, field);
            EXPECT_TRUE(cursor_->GetTable()->GetBlobFile().RepairRecordBlobs(
                *cursor_, true, false, static_cast<std::uint32_t>(GetI32(record.data() + RecordNumberOffset)),
                cursor_->GetBlobIdentifier(record.data(), fields_[field - 1]), first));
        }
    }

    // Members are destroyed in reverse order, so the cursor goes before the environment that
    // opened it.
    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(BlobTable, ValuesOfEverySizeSurvivePostAndReopen)
{
    // The sizes sit on the block boundaries: empty, one byte, one short of a full block, exactly
    // full, one over, several blocks with a partial last one, and 3 MiB.
    const std::size_t sizes[] = {0, 1, BlockData - 1, BlockData, BlockData + 1, 5 * BlockData + 17, 3u << 20};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const TBytes value = Pattern(sizes[i], static_cast<std::uint32_t>(i));
        TBytes buffer = NewRecord("R" + std::to_string(i));
        Write(buffer, NotesField, value, 70000);
        std::uint32_t size = 0;
        ASSERT_EQ(cursor_->GetBlobSize(NotesField, buffer.data(), false, size), 0);
        EXPECT_EQ(size, value.size());
        // The flag byte follows the content, the reference follows the open state: after writing
        // an empty value the flag is 0 although the field still holds a handle.
        EXPECT_EQ(HasValue(buffer, NotesField), !value.empty());
        EXPECT_LT(Reference(buffer, NotesField), 0);
        // Reads at offsets inside, up to the end and across it.
        for (std::size_t offset : {std::size_t{0}, value.size() / 3, value.size()}) {
            TBytes part(64, 0xEE);
            std::uint32_t read = 0;
            const EngineCode code = cursor_->ReadBlob(NotesField, buffer.data(), false, read, 64, part.data(),
                                                      static_cast<std::uint32_t>(offset));
            // At an offset equal to the size nothing is left, so 0 bytes come back with the end
            // code. For the 1-byte value, offset 0 delivers 1 byte, and the code is the end code
            // as well because 0 + 64 passes 1.
            const std::size_t expected = std::min<std::size_t>(64, value.size() - offset);
            EXPECT_EQ(code, offset + 64 > value.size() ? VELLUM_ENDOFBLOB : 0);
            ASSERT_EQ(read, expected);
            EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(expected),
                                   value.begin() + static_cast<std::ptrdiff_t>(offset)));
        }
        // Half the size puts a second chain of another length beside the first. For sizes 0 and 1
        // the half is 0, so those records get an empty photo, which still counts as an open BLOB
        // below.
        Write(buffer, PhotoField, Pattern(sizes[i] / 2, 99));
        cursor_->AppendRecord(buffer.data(), false);
        EXPECT_EQ(cursor_->GetOpenBlobCount(), 2u) << "non-temporary buffers stay open after a post";
        cursor_->CloseRecordBlobs(buffer.data());
        EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
        // Closing after the post puts the stored reference back: 0 for the empty value, a block
        // number for the others.
        EXPECT_GE(Reference(buffer, NotesField), 0);
    }
    Reopen();
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        TBytes record = Find("R" + std::to_string(i));
        EXPECT_EQ(HasValue(record, NotesField), sizes[i] != 0);
        EXPECT_EQ(Value(record, NotesField), Pattern(sizes[i], static_cast<std::uint32_t>(i)));
        EXPECT_EQ(Value(record, PhotoField), Pattern(sizes[i] / 2, 99));
        ExpectSoundChains(record);
    }
}

TEST_F(BlobTable, WritesGrowWithZerosAndReadsStopAtTheEnd)
{
    TBytes buffer = NewRecord("A");
    std::uint32_t size = 0;
    ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, false, 2), 0);
    const TBytes ten = Pattern(10, 1);
    // The BLOB is empty at this point, so a write at 100 leaves a gap of 100 bytes, which must
    // read as zeros, and the size becomes 100 + 10 = 110.
    ASSERT_EQ(cursor_->WriteBlob(NotesField, buffer.data(), false, 10, ten.data(), 100), 0);
    ASSERT_EQ(cursor_->GetBlobSize(NotesField, buffer.data(), false, size), 0);
    EXPECT_EQ(size, 110u);
    TBytes all(110);
    std::uint32_t read = 0;
    ASSERT_EQ(cursor_->ReadBlob(NotesField, buffer.data(), false, read, 110, all.data(), 0), 0);
    EXPECT_EQ(TBytes(all.begin(), all.begin() + 100), TBytes(100, 0));
    EXPECT_EQ(TBytes(all.begin() + 100, all.end()), ten);
    ASSERT_EQ(cursor_->TruncateBlob(NotesField, buffer.data(), false, 100), 0);
    struct TCase {
        std::uint32_t Offset;
        std::uint32_t Delivered;
        EngineCode Code;
    };
    // The BLOB now ends at 100 and each read asks for 10 bytes. From 90 the read ends exactly at
    // 100 and is no end-of-BLOB case; from 95 it gets 5 bytes and the end code. 4000000000 lies
    // above 2^31 - 1 and would turn negative in a signed 32-bit offset.
    for (const TCase& c : {TCase{90, 10, 0}, TCase{95, 5, VELLUM_ENDOFBLOB}, TCase{99, 1, VELLUM_ENDOFBLOB},
                           TCase{100, 0, VELLUM_ENDOFBLOB}, TCase{4000000000u, 0, VELLUM_ENDOFBLOB}}) {
        SCOPED_TRACE(c.Offset);
        TBytes part(10);
        EXPECT_EQ(cursor_->ReadBlob(NotesField, buffer.data(), false, read, 10, part.data(), c.Offset), c.Code);
        EXPECT_EQ(read, c.Delivered);
    }
}

TEST_F(BlobTable, OpenCountsCloseRestoresTheBlockAndCancelKeepsTheStoredValue)
{
    TBytes buffer = NewRecord("A");
    Write(buffer, NotesField, Pattern(1000, 1));
    cursor_->AppendRecord(buffer.data(), false);
    cursor_->CloseRecordBlobs(buffer.data());
    // The block number is kept because later closes must bring exactly this reference back into
    // the buffer.
    const std::int32_t block = Reference(buffer, NotesField);
    ASSERT_GT(block, 0);

    // Two opens need two closes; the same data through both.
    std::uint32_t size = 0;
    ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
    const std::int32_t handle = Reference(buffer, NotesField);
    EXPECT_LT(handle, 0);
    EXPECT_TRUE(cursor_->IsOpenBlobHandle(-handle));
    ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, false, 1), 0);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(Reference(buffer, NotesField), handle);
    // The count goes from 2 to 1, so the handle stays in the buffer. The next close takes it to 0,
    // puts the block number back and retires the handle.
    ASSERT_EQ(cursor_->CloseBlob(NotesField, buffer.data(), false, false), 0);
    EXPECT_EQ(Reference(buffer, NotesField), handle);
    ASSERT_EQ(cursor_->CloseBlob(NotesField, buffer.data(), false, false), 0);
    EXPECT_EQ(Reference(buffer, NotesField), block);
    EXPECT_FALSE(cursor_->IsOpenBlobHandle(-handle));

    // A write open asking for a temporary buffer makes it temporary and counts; one asking
    // for a kept buffer makes it kept without counting.
    ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, false, 2), 0);
    ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, true, 2), 0);
    ASSERT_EQ(cursor_->CloseBlob(NotesField, buffer.data(), false, false), 0);
    EXPECT_LT(Reference(buffer, NotesField), 0) << "two opens counted";
    // The count was 2 after the second open and 1 after the close. This open leaves it at 1, so
    // the single close that follows is enough to restore the block number.
    ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, false, 2), 0);
    ASSERT_EQ(cursor_->CloseBlob(NotesField, buffer.data(), false, false), 0);
    EXPECT_EQ(Reference(buffer, NotesField), block) << "the third open did not count";

    // A written BLOB closed before the post: the old block, the change is lost.
    Write(buffer, NotesField, Pattern(50, 2));
    ASSERT_EQ(cursor_->CloseBlob(NotesField, buffer.data(), false, false), 0);
    EXPECT_EQ(Reference(buffer, NotesField), block);
    EXPECT_TRUE(HasValue(buffer, NotesField));

    // An edit cancelled: the stored value stays.
    TBytes edit = Find("A");
    ASSERT_EQ(cursor_->GetCurrentRecord(edit.data(), true), 0);
    Write(edit, NotesField, Pattern(3000, 3));
    // The cancel ends the edit, and the buffers are released separately because Write opened a
    // kept one. The reopen then makes the check read the stored value and not memory.
    cursor_->CancelRecord();
    cursor_->FreeBlobBuffers(true, true);
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
    Reopen();
    TBytes record = Find("A");
    EXPECT_EQ(Value(record, NotesField), Pattern(1000, 1));
}

TEST_F(BlobTable, ModifyRewritesInPlaceAndTruncationToZeroFreesTheChain)
{
    TBytes buffer = NewRecord("A");
    // The value fills three blocks to the last byte, so the chain has no spare room at its end.
    Write(buffer, NotesField, Pattern(3 * BlockData, 1));
    cursor_->AppendRecord(buffer.data(), false);
    cursor_->FreeBlobBuffers(true, true);

    // Bytes overwritten inside the value, the size unchanged.
    TBytes edit = Find("A");
    ASSERT_EQ(cursor_->GetCurrentRecord(edit.data(), true), 0);
    std::uint32_t size = 0;
    ASSERT_EQ(cursor_->OpenBlob(NotesField, edit.data(), false, false, size, true, 2), 0);
    const TBytes patch = Pattern(7, 9);
    // A block carries fewer than 512 data bytes, so offset 600 lies beyond the first block and the
    // patch has to reach a later block of the chain.
    ASSERT_EQ(cursor_->WriteBlob(NotesField, edit.data(), false, 7, patch.data(), 600), 0);
    cursor_->ModifyRecord(edit.data(), true, false);
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u) << "the temporary buffer goes with the post";
    TBytes expected = Pattern(3 * BlockData, 1);
    std::copy(patch.begin(), patch.end(), expected.begin() + 600);
    Reopen();
    TBytes record = Find("A");
    EXPECT_EQ(Value(record, NotesField), expected);
    ExpectSoundChains(record);
    // Taken while the three-block chain is still in use. The value written for B below needs two
    // blocks, so if the freed ones are reused the count at the end is unchanged.
    const std::int32_t blocks = cursor_->GetBlobBlockCount();

    // Truncated to 0: no value, its blocks on the free chain, reused by the next value.
    ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0);
    ASSERT_EQ(cursor_->OpenBlob(NotesField, record.data(), false, false, size, true, 2), 0);
    ASSERT_EQ(cursor_->TruncateBlob(NotesField, record.data(), false, 0), 0);
    cursor_->ModifyRecord(record.data(), true, false);
    Reopen();
    record = Find("A");
    EXPECT_FALSE(HasValue(record, NotesField));
    EXPECT_EQ(Reference(record, NotesField), 0);
    EXPECT_NE(cursor_->GetTable()->GetBlobFile().GetHeader().FirstFreeBlock, 0);
    TBytes other = NewRecord("B");
    Write(other, PhotoField, Pattern(2 * BlockData, 4));
    cursor_->AppendRecord(other.data(), false);
    EXPECT_EQ(cursor_->GetBlobBlockCount(), blocks);
}

TEST_F(BlobTable, APostedBufferStillNamingAReleasedBlobKeepsTheStoredValue)
{
    TBytes buffer = NewRecord("A");
    Write(buffer, NotesField, Pattern(700, 1));
    cursor_->AppendRecord(buffer.data(), false);
    TBytes edit = Find("A");
    ASSERT_EQ(cursor_->GetCurrentRecord(edit.data(), true), 0);
    std::uint32_t size = 0;
    // Photo has no stored value yet and is opened as temporary, so the first post both creates its
    // chain and drops the buffer.
    ASSERT_EQ(cursor_->OpenBlob(PhotoField, edit.data(), false, false, size, true, 2), 0);
    const TBytes photo = Pattern(40, 2);
    ASSERT_EQ(cursor_->WriteBlob(PhotoField, edit.data(), false, 40, photo.data(), 0), 0);
    cursor_->ModifyRecord(edit.data(), true, false);
    // The temporary buffer went with the post; its handle is still in the edit buffer, which
    // is posted once more: the stored value stays.
    EXPECT_LT(Reference(edit, PhotoField), 0);
    EXPECT_FALSE(cursor_->IsOpenBlobHandle(-Reference(edit, PhotoField)));
    // The buffer still carries the negative number of a handle that is gone. Stored as it stands
    // it would name no block, so the photo has to read back after the reopen as the first post
    // saved it.
    cursor_->ModifyRecord(edit.data(), true, false);
    Reopen();
    TBytes record = Find("A");
    EXPECT_EQ(Value(record, NotesField), Pattern(700, 1));
    EXPECT_EQ(Value(record, PhotoField), photo);
    ExpectSoundChains(record);
}

TEST_F(BlobTable, AValueRewrittenByAnotherCursorAnswersRecordChanged)
{
    TBytes buffer = NewRecord("A");
    Write(buffer, NotesField, Pattern(800, 1));
    cursor_->AppendRecord(buffer.data(), false);
    cursor_->FreeBlobBuffers(true, true);
    // The copy is made before the open: edit receives a handle and has the old value loaded, while
    // stale keeps the block number. The two cover a late open and a late post.
    TBytes stale = Find("A");
    TBytes edit = stale;
    std::uint32_t size = 0;
    ASSERT_EQ(cursor_->OpenBlob(NotesField, edit.data(), false, false, size, false, 2), 0);

    // The second cursor reads, locks and posts a whole change of its own. Its 900 bytes from
    // offset 0 cover the old 800, so no truncation is needed for the value to be entirely the
    // replacement.
    auto other = env_.OpenCursor("FORMS");
    TBytes key = NewRecord("A");
    ASSERT_TRUE(other->FindKey(false, key.data(), nullptr, 0, false, 1));
    TBytes theirs(other->GetRecordBufferSize());
    ASSERT_EQ(other->GetCurrentRecord(theirs.data(), false), 0);
    ASSERT_EQ(other->GetCurrentRecord(theirs.data(), true), 0);
    ASSERT_EQ(other->OpenBlob(NotesField, theirs.data(), false, false, size, true, 2), 0);
    const TBytes replacement = Pattern(900, 2);
    ASSERT_EQ(other->WriteBlob(NotesField, theirs.data(), false, 900, replacement.data(), 0), 0);
    other->ModifyRecord(theirs.data(), true, false);

    // The stale record's chain now carries another identifier.
    EXPECT_EQ(cursor_->OpenBlob(NotesField, stale.data(), false, false, size, true, 1), VELLUM_KEYORRECDELETED);
    // A change made to the value as it was loaded is refused at the post.
    const TBytes mine = Pattern(10, 3);
    // The write itself succeeds because it works on the loaded buffer. The conflict shows when the
    // post goes to the stored chain.
    ASSERT_EQ(cursor_->WriteBlob(NotesField, edit.data(), false, 10, mine.data(), 0), 0);
    EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(edit.data(), true, false); }), VELLUM_KEYORRECDELETED);
    // The refused change is dropped first, so that the last check reads the other cursor's value
    // from the table.
    cursor_->FreeBlobBuffers(true, true);
    TBytes record = Find("A");
    EXPECT_EQ(Value(record, NotesField), replacement);
}

// A writer that dies inside a memo save (every write from the nth on is lost) leaves the
// record's value as it was or as it was saved; a chain rewritten in place that no longer
// carries its record's identifier is damage, and every re-read says so (8963), never
// "changed by another user".
TEST_F(BlobTable, AWriterThatDiesInAMemoSaveLeavesNoRecordNamingUnwrittenBlocks)
{
    const TBytes before = Pattern(800, 1);
    const TBytes after = Pattern(800, 2);
    // The first round saves a memo into a record that has none, the second rewrites an existing
    // chain. Both patterns are 800 bytes long, so the old and new value differ in content and not
    // in size.
    for (bool firstValue : {true, false}) {
        int lastN = 0;
        for (int n = 1; n < 40; ++n) {
            SCOPED_TRACE((firstValue ? "first value, write " : "rewrite, write ") + std::to_string(n));
            {
                // The table is created anew for each n, so the save starts from the same files and
                // its n-th write is the same step in the sequence. The fixture's cursor is closed
                // before that and again before the writer starts.
                cursor_.reset();
                const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
                env_.CreateTable("FORMS", fields_, &primary, {});
                Reopen();
                TBytes buffer = NewRecord("A");
                if (!firstValue) Write(buffer, NotesField, before);
                cursor_->AppendRecord(buffer.data(), false);
                cursor_.reset();
            }
            int writes = 0;
            {
                // The writer has a session of its own, like another user, and both it and its
                // cursor end with this block.
                TDataSession writer;
                TDataCursor cursor(writer.OpenDataDirectory("Agency", env_.Folder.Dir()));
                cursor.SetTableName("FORMS");
                cursor.Open();
                TBytes record(cursor.GetRecordBufferSize());
                ASSERT_TRUE(cursor.SetToRecordNumber(1));
                ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0);
                ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
                std::uint32_t size = 0;
                ASSERT_EQ(cursor.OpenBlob(NotesField, record.data(), false, false, size, false, 2), 0);
                ASSERT_EQ(cursor.WriteBlob(NotesField, record.data(), false, 800, after.data(), 0), 0);
                platform::win::FileFaultScope faults;
                // Armed after the BLOB was filled, so n counts from the post onwards. With n = 3
                // the first two writes succeed and the later ones fail.
                platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, n, platform::win::ERROR_DISK_FULL,
                                               env_.Folder.Path(), -1);
                try {
                    cursor.ModifyRecord(record.data(), true, false);
                } catch (const EVellumEngineError&) {
                }
                // Read before the close below, so that the number covers the writes of the post
                // alone.
                writes = platform::win::FileFaults::Calls(platform::win::TFileOperation::Write);
                // The process ends here: nothing it still holds reaches the files.
                try {
                    // Locals are destroyed in reverse order, so the fault scope would end before
                    // the cursor does. Closing here, with the faults still armed, keeps the cursor
                    // from writing out in its destructor what a dead process could not have
                    // written.
                    cursor.Close(false);
                } catch (const EVellumEngineError&) {
                }
            }
            Reopen();
            TBytes record(cursor_->GetRecordBufferSize());
            ASSERT_TRUE(cursor_->SetToRecordNumber(1));
            ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), false), 0);
            // The second pass checks that the first open did not change the verdict, for instance
            // by leaving blocks in the cache that a later open would accept.
            for (int read = 0; read < 2; ++read) {
                std::uint32_t size = 0;
                const EngineCode code = cursor_->OpenBlob(NotesField, record.data(), false, false, size, true, 1);
                if (code == 0) {
                    TBytes value(size);
                    std::uint32_t got = 0;
                    ASSERT_EQ(cursor_->ReadBlob(NotesField, record.data(), false, got, size, value.data(), 0), 0);
                    ASSERT_EQ(cursor_->CloseBlob(NotesField, record.data(), false, false), 0);
                    // Either outcome is right, but a mixture is not. Without an earlier memo the
                    // old state is the empty value.
                    EXPECT_TRUE(value == after || value == (firstValue ? TBytes{} : before));
                } else {
                    // Only a chain rewritten in place can be caught half-way.
                    EXPECT_FALSE(firstValue) << code;
                    EXPECT_EQ(code, VELLUM_MEMOCORRUPT);
                }
            }
            lastN = n;
            // The fault was not reached, so this pass ran the whole save. If the post makes 5
            // writes, n = 6 is the last pass.
            if (n > writes) break;
        }
        // The loop can run up to n = 39. A smaller last n shows that it ended by a completed save
        // and not by running out of tries.
        EXPECT_LT(lastN, 39);
    }
}

TEST_F(BlobTable, A129thOpenBlobAnswersTheLimit)
{
    // The buffers are separate copies of one unsaved record. A handle is stored in the buffer it
    // was opened through, so opening the same field in another copy takes a further place.
    std::vector<TBytes> buffers(MaxBlobFieldCount + 1, NewRecord("A"));
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < TDataCursor::MaxOpenBlobs; ++i)
        ASSERT_EQ(cursor_->OpenBlob(NotesField, buffers[i].data(), false, false, size, false, 2), 0) << i;
    EXPECT_EQ(cursor_->OpenBlob(NotesField, buffers.back().data(), false, false, size, false, 2),
              VELLUM_OPENBLOBLIMIT);
    // A re-open of one already open still counts.
    EXPECT_EQ(cursor_->OpenBlob(NotesField, buffers[0].data(), false, false, size, false, 2), 0);
    // This copy was opened once, so one close gives its place back, and the copy refused above can
    // now be opened.
    ASSERT_EQ(cursor_->CloseBlob(NotesField, buffers[5].data(), false, false), 0);
    EXPECT_EQ(cursor_->OpenBlob(NotesField, buffers.back().data(), false, false, size, false, 2), 0);
}

TEST_F(BlobTable, RefusedOffsetsSizesHandlesAndFields)
{
    TBytes stored = NewRecord("A");
    Write(stored, NotesField, Pattern(100, 1));
    cursor_->AppendRecord(stored.data(), false);
    cursor_->FreeBlobBuffers(true, true);
    const TBytes byte(16, 1);
    // The enumerator Write hides the fixture's Write from here to the end of the test, so the
    // stored value is prepared above it.
    enum TOp { Open, Close, Read, Write, Truncate, Size };
    struct TCase {
        const char* What;
        int Field;
        std::int32_t Reference;  // put into the field; 1 keeps an open buffer's handle
        TOp Op;
        std::uint32_t Offset;
        std::uint32_t Count;
        EngineCode Code;
    };
    // The limits are chosen for their arithmetic. 0xFFFFFFF0 + 16 wraps to 0 in 32 bits, so a test
    // of the sum alone would let it through. 0x7FFFFFF8 is a valid offset, but adding 16 gives
    // 0x80000008, past 2^31 - 1. INT32_MIN has no positive counterpart, so it cannot be negated
    // into a handle.
    const TCase cases[] = {
        {"write at an offset past any BLOB", NotesField, 1, Write, 0xFFFFFFF0u, 16, VELLUM_INVALIDBLOBOFFSET},
        {"write at 2^31", NotesField, 1, Write, 0x80000000u, 1, VELLUM_INVALIDBLOBOFFSET},
        {"write whose end passes 2^31 - 1", NotesField, 1, Write, 0x7FFFFFF8u, 16, VELLUM_INVALIDBLOBLEN},
        {"truncate to 2^31", NotesField, 1, Truncate, 0, 0x80000000u, VELLUM_INVALIDBLOBLEN},
        {"open of a forged handle", NotesField, -12345, Open, 0, 0, VELLUM_INVALIDBLOBOFFSET},
        {"open of the lowest reference", NotesField, INT32_MIN, Open, 0, 0, VELLUM_INVALIDBLOBOFFSET},
        {"read of a forged handle", NotesField, -12345, Read, 0, 4, VELLUM_INVALIDBLOBHANDLE},
        {"write of a forged handle", NotesField, -12345, Write, 0, 4, VELLUM_INVALIDBLOBHANDLE},
        {"truncate of a forged handle", NotesField, -12345, Truncate, 0, 0, VELLUM_INVALIDBLOBHANDLE},
        {"size of a forged handle", NotesField, -12345, Size, 0, 0, VELLUM_INVALIDBLOBHANDLE},
        {"close of a forged handle", NotesField, -12345, Close, 0, 0, VELLUM_INVALIDBLOBHANDLE},
        {"read of a closed BLOB", NotesField, 0, Read, 0, 4, VELLUM_INVALIDBLOBHANDLE},
        {"close of a closed BLOB", NotesField, 0, Close, 0, 0, VELLUM_INVALIDBLOBHANDLE},
        {"a block past the file", NotesField, 1000000, Open, 0, 0, VELLUM_MEMOCORRUPT},
        {"another field's handle", PhotoField, 1, Open, 0, 0, VELLUM_INVALIDBLOBOFFSET},
        {"a string field", NameField, 0, Open, 0, 0, VELLUM_NOTABLOB},
        {"a string field read", NameField, 0, Read, 0, 4, VELLUM_NOTABLOB},
        {"a field that does not exist", 99, 0, Size, 0, 0, VELLUM_NOTABLOB},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TBytes buffer = Find("A");
        std::uint32_t size = 0;
        ASSERT_EQ(cursor_->OpenBlob(NotesField, buffer.data(), false, false, size, false, 2), 0);
        const std::int32_t handle = Reference(buffer, NotesField);
        // Only the two BLOB fields are altered. Field 99 would index far outside the four entries
        // of fields_, and the name field must stay a plain string.
        if (c.Field == NotesField || c.Field == PhotoField) {
            // For the photo field the value 1 plants the handle of the open notes buffer: a live
            // handle, but one that belongs to another field.
            PutI32(buffer.data() + fields_[c.Field - 1].Offset + 1, c.Reference == 1 ? handle : c.Reference);
            buffer[fields_[c.Field - 1].Offset] = 1;
        }
        TBytes out(32);
        std::uint32_t n = 0;
        EngineCode code = 0;
        switch (c.Op) {
        case Open: code = cursor_->OpenBlob(c.Field, buffer.data(), false, false, n, false, 2); break;
        case Close: code = cursor_->CloseBlob(c.Field, buffer.data(), false, false); break;
        case Read: code = cursor_->ReadBlob(c.Field, buffer.data(), false, n, c.Count, out.data(), c.Offset); break;
        case Write: code = cursor_->WriteBlob(c.Field, buffer.data(), false, c.Count, byte.data(), c.Offset); break;
        case Truncate: code = cursor_->TruncateBlob(c.Field, buffer.data(), false, c.Count); break;
        case Size: code = cursor_->GetBlobSize(c.Field, buffer.data(), false, n); break;
        }
        EXPECT_EQ(code, c.Code);
        // Nothing grew and the open buffer is untouched.
        PutI32(buffer.data() + fields_[NotesField - 1].Offset + 1, handle);
        ASSERT_EQ(cursor_->GetBlobSize(NotesField, buffer.data(), false, size), 0);
        EXPECT_EQ(size, 100u);
        cursor_->FreeBlobBuffers(true, true);
    }
}

TEST_F(BlobTable, CopiesOfARecordGetTheirOwnChainsAndDeletesFreeThem)
{
    TBytes buffer = NewRecord("A");
    Write(buffer, NotesField, Pattern(2000, 1));
    Write(buffer, PhotoField, Pattern(300, 2));
    cursor_->AppendRecord(buffer.data(), false);
    cursor_->FreeBlobBuffers(true, true);
    TBytes original = Find("A");

    TBytes copy(cursor_->GetRecordBufferSize());
    // Clones the record Find has just positioned on, so nothing may move the cursor between the
    // two calls.
    ASSERT_EQ(cursor_->CloneCurrentRecord(copy.data()), 0);
    const TFieldDescriptor& nameField = fields_[NameField - 1];
    // The copy needs a name of its own for the primary index. The field is cleared over its full
    // width after the flag byte, so nothing of the old name remains behind the new one.
    std::memset(copy.data() + nameField.Offset + 1, 0, nameField.PhysicalSize);
    std::memcpy(copy.data() + nameField.Offset + 1, "B", 1);
    cursor_->AppendRecord(copy.data(), false);
    EXPECT_EQ(cursor_->GetOpenBlobCount(), 0u);
    TBytes second = Find("B");
    // Different first blocks show that the copy did not take over the original's chain. A shared
    // chain would be freed under B when A is deleted.
    EXPECT_NE(Reference(second, NotesField), Reference(original, NotesField));
    EXPECT_EQ(Value(second, NotesField), Pattern(2000, 1));
    EXPECT_EQ(Value(second, PhotoField), Pattern(300, 2));
    ExpectSoundChains(second);

    // Deleting A frees its chains; B's are untouched and the freed blocks serve the next value.
    const std::int32_t blocks = cursor_->GetBlobBlockCount();
    // Called for the positioning alone: DeleteRecord acts on the current record.
    Find("A");
    cursor_->DeleteRecord(nullptr, false);
    EXPECT_NE(cursor_->GetTable()->GetBlobFile().GetHeader().FirstFreeBlock, 0);
    Reopen();
    second = Find("B");
    EXPECT_EQ(Value(second, NotesField), Pattern(2000, 1));
    TBytes third = NewRecord("C");
    // 2300 is the 2000 + 300 bytes that A held. Two chains take at least as many blocks as one of
    // their joint length, so the freed blocks suffice and the block count must not grow.
    Write(third, NotesField, Pattern(2300, 3));
    cursor_->AppendRecord(third.data(), false);
    EXPECT_EQ(cursor_->GetBlobBlockCount(), blocks);
    cursor_->FreeBlobBuffers(true, true);
    TBytes stored = Find("C");
    EXPECT_EQ(Value(stored, NotesField), Pattern(2300, 3));
    ExpectSoundChains(stored);
}

// A modify or a delete whose n-th write fails (each n until the change goes through) leaves the
// record and both BLOB values as they were: after a reopen, and after a later change has
// flushed whatever the caches still held.
TEST_F(BlobTable, AChangeWhoseWriteFailsKeepsTheRecordAndItsValues)
{
    for (const char* name : {"M", "D"}) {
        TBytes buffer = NewRecord(name);
        Write(buffer, NotesField, Pattern(830, 1));
        Write(buffer, PhotoField, Pattern(1500, 2));
        cursor_->AppendRecord(buffer.data(), false);
        cursor_->FreeBlobBuffers(true, true);
    }
    const auto modify = [&] {
        TBytes record = Find("M");
        ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0);
        // One value grows from 830 to 2000 bytes and the other shrinks from 1500 to 100, so a
        // single post has to lengthen one chain and shorten the other, and a failed write can fall
        // into either.
        Write(record, NotesField, Pattern(2000, 5));
        Write(record, PhotoField, Pattern(100, 6));
        cursor_->ModifyRecord(record.data(), true, false);
    };
    const auto remove = [&] {
        Find("D");
        cursor_->DeleteRecord(nullptr, false);
    };
    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    int later = 0;
    for (const TCase& c : {TCase{"M", modify}, TCase{"D", remove}}) {
        // Each pass lets a later write fail and ends with the record unchanged, so the next pass
        // starts from the same values. The first pass without an error has carried the change out
        // and ends the loop.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(c.Name) + " write " + std::to_string(nth));
            Reopen();
            const int code = testsupport::CodeWithFailingWrite(nth, "", c.Change);
            if (code == 0) break;
            EXPECT_EQ(code, VELLUM_WRITEERR);
            // The failed change is abandoned before the next append: first the edit, then the BLOB
            // buffers that Write left open.
            cursor_->CancelRecord();
            cursor_->FreeBlobBuffers(true, true);
            // The counter runs on through both cases, giving L1, L2 and so on, so no name is used
            // twice in the primary index.
            TBytes other = NewRecord("L" + std::to_string(++later));
            cursor_->AppendRecord(other.data(), false);
            Reopen();
            TBytes back = Find(c.Name);
            EXPECT_EQ(Value(back, NotesField), Pattern(830, 1));
            EXPECT_EQ(Value(back, PhotoField), Pattern(1500, 2));
            ExpectSoundChains(back);
            // Stops a change that would keep failing from looping without end.
            ASSERT_LT(nth, 100);
        }
    }
    Reopen();
    TBytes changed = Find("M");
    EXPECT_EQ(Value(changed, NotesField), Pattern(2000, 5));
    EXPECT_EQ(Value(changed, PhotoField), Pattern(100, 6));
    EXPECT_THROW(Find("D"), std::runtime_error);
}

// Values written, rewritten and deleted inside a directory transaction through a cache of
// four blocks, far less than they take: every value reads back inside the transaction, the
// commit keeps them all and the cache goes back to its size; a rollback leaves the records
// and values as they were before the transaction.
TEST_F(BlobTable, ATransactionsValuesOutgrowingTheCacheGoWithItsCommitOrRollback)
{
    // Set before the reopen, because SetUp has already opened the table with the session's earlier
    // cache size.
    env_.Session->BlobCacheBytes = 4 * DefaultBlobBlockSize;
    Reopen();
    for (const char* name : {"Kept", "Gone"}) {
        TBytes buffer = NewRecord(name);
        // The letters of the name serve as seeds: 'K' and 'e' for Kept, 'G' and 'o' for Gone. The
        // checks at the end of the loop regenerate the values from them.
        Write(buffer, NotesField, Pattern(40 * BlockData + 5, name[0]));
        Write(buffer, PhotoField, Pattern(900, name[1]));
        cursor_->AppendRecord(buffer.data(), false);
        cursor_->FreeBlobBuffers(true, true);
    }
    const std::size_t sizes[] = {900, 20 * BlockData + 3, 130 * BlockData, 1, 3 * BlockData};
    // The rollback comes first because it must leave the table as it was, so the commit round can
    // add the same names again and still finds Gone to delete.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        // Fetched anew in each round, since Reopen replaces the cursor it comes from. It is last
        // used just before the next reopen.
        TBlobFile& blobs = cursor_->GetTable()->GetBlobFile();
        env_.Directory->StartTransaction(false);
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            TBytes buffer = NewRecord("T" + std::to_string(i));
            // The largest value fills 130 blocks against a cache of four, so the cache has to grow
            // while the transaction is open. The photo takes a third of the size, which is 0 bytes
            // for the 1-byte value.
            Write(buffer, NotesField, Pattern(sizes[i], static_cast<std::uint32_t>(i)));
            Write(buffer, PhotoField, Pattern(sizes[i] / 3, static_cast<std::uint32_t>(i) + 50));
            cursor_->AppendRecord(buffer.data(), false);
            cursor_->FreeBlobBuffers(true, true);
        }
        TBytes kept = Find("Kept");
        ASSERT_EQ(cursor_->GetCurrentRecord(kept.data(), true), 0);
        Write(kept, NotesField, Pattern(25 * BlockData, 7));
        cursor_->ModifyRecord(kept.data(), true, false);
        cursor_->FreeBlobBuffers(true, true);
        Find("Gone");
        cursor_->DeleteRecord(nullptr, false);
        EXPECT_GT(blobs.GetCachedBlockCount(), 4u) << "the transaction's blocks stay in the cache";
        // Inside the transaction every value is the new one.
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            TBytes record = Find("T" + std::to_string(i));
            EXPECT_EQ(Value(record, NotesField), Pattern(sizes[i], static_cast<std::uint32_t>(i))) << i;
            EXPECT_EQ(Value(record, PhotoField), Pattern(sizes[i] / 3, static_cast<std::uint32_t>(i) + 50)) << i;
        }
        kept = Find("Kept");
        EXPECT_EQ(Value(kept, NotesField), Pattern(25 * BlockData, 7));
        EXPECT_THROW(Find("Gone"), std::runtime_error);

        if (commit) env_.Directory->CommitTransaction(true, false, false);
        else env_.Directory->RollbackTransaction(false);
        // Measured before the reopen, so it shows the cache shrinking at the end of the
        // transaction and not a newly opened one.
        EXPECT_LE(blobs.GetCachedBlockCount(), 4u);
        Reopen();
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            if (!commit) {
                EXPECT_THROW(Find("T" + std::to_string(i)), std::runtime_error) << i;
                continue;
            }
            TBytes record = Find("T" + std::to_string(i));
            EXPECT_EQ(Value(record, NotesField), Pattern(sizes[i], static_cast<std::uint32_t>(i))) << i;
            EXPECT_EQ(Value(record, PhotoField), Pattern(sizes[i] / 3, static_cast<std::uint32_t>(i) + 50)) << i;
            ExpectSoundChains(record);
        }
        kept = Find("Kept");
        // After the rollback the old value must be back whole, 40 blocks and 5 bytes, although the
        // transaction had rewritten it with 25 blocks.
        EXPECT_EQ(Value(kept, NotesField), commit ? Pattern(25 * BlockData, 7) : Pattern(40 * BlockData + 5, 'K'));
        // The transaction did not touch this photo, so it is the same after both outcomes.
        EXPECT_EQ(Value(kept, PhotoField), Pattern(900, 'e'));
        ExpectSoundChains(kept);
        if (commit) {
            EXPECT_THROW(Find("Gone"), std::runtime_error);
        } else {
            TBytes gone = Find("Gone");
            EXPECT_EQ(Value(gone, NotesField), Pattern(40 * BlockData + 5, 'G'));
            EXPECT_EQ(Value(gone, PhotoField), Pattern(900, 'o'));
            ExpectSoundChains(gone);
        }
        Reopen();
    }
}

}  // namespace
