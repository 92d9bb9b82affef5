// The index file: header layout, index definitions and their errors, slot shifts and parked
// free chains, temporary indexes in the private file, page fetch limits and allocation,
// flushing, change detection, the header check and the read and write locks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/engine/storage/tables/DataFileTestSupport.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/WriteFault.h"
#include "tests/engine/storage/tables/IndexTestSupport.h"
#include "engine/storage/base/LockRetry.h"
#include "engine/storage/tables/ReaderWriterLocks.h"

namespace vellum::indextest {
namespace {

// Reads the stored bytes in binary, past the index file's own caches. A file that can't be opened
// gives an empty vector, so a caller's size check or the first at() reports it.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates before it writes, so the file ends up with exactly these bytes. The stream is closed
// when the function returns, so an Open right after it reads the new content.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts a 32-bit number together from its low byte up: FF FF FF 7F gives 2147483647, and 00 00 00
// 80 gives the lowest negative number. The top byte is made unsigned before its shift, as 0x80 and
// above would run into the sign bit of an int. at() throws when the file is too short.
std::int32_t I32At(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::int32_t>(b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
                                     (static_cast<std::uint32_t>(b.at(at + 3)) << 24));
}

// Slot descriptors are 120 bytes each and start at byte 14 of the header: slot 1 at 134, slot 31
// at 3734, slot 32 at 3854. The last one ends at 3974, where the layout test reads the next
// number.
constexpr std::size_t SlotAt(int slot) { return 14 + 120 * static_cast<std::size_t>(slot); }

// Gives each test an empty index file that was created, closed and opened again, beside a data
// file with four fields of known kinds. Index definitions are checked against these fields, so the
// field numbers 1 to 4 and the key parts of 5 and 22 bytes come back in the tests' key sizes.
class IndexFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Private files of temporary indexes go to the same folder as the table, where the
        // temporary index test looks for them.
        table.PrivateDir = folder.Dir();
        // Number (integer, key part 5), Name (string 20, key part 22), Notes (memo),
        // Photo (binary BLOB).
        fields = {test::MakeField(1, "Number", fldInteger), test::MakeField(2, "Name", fldString, 20),
                  test::MakeField(3, "Notes", fldBlob, 0, fldstMemo), test::MakeField(4, "Photo", fldBlob, 0, 2)};
        // The fields are laid out before CreateHeader, which is handed the array to describe the
        // table with.
        test::LayOutFields(fields);
        data = std::make_unique<TDataFile>(&dataTable);
        dataTable.File = data.get();
        data->SetFileName(ShortString(folder.File("POLICY.DAT")));
        data->CreateHeader(0, 0, 0, 0, false, {}, {}, 0, static_cast<std::uint16_t>(fields.size()), fields.data());
        table.Data = data.get();
        file = NewFile();
        file->CreateFile();
        // Opened shared from here on, as a table that other processes use.
        file->WriteHeader(true);
        // Closing and opening again makes the tests start from a header read from disk, not from
        // the state CreateFile left in memory.
        file->Close();
        file->Open();
    }

    // Makes a closed index file object on the common path and table. Tests also use it for a
    // second object beside the fixture's, which then acts as another user of the same stored file,
    // or give it another name before CreateFile.
    std::unique_ptr<TIndexFile> NewFile()
    {
        auto f = std::make_unique<TIndexFile>(&table);
        f->SetFileName(ShortString(folder.File("POLICY.IDX")));
        return f;
    }

    // Pages go before the header: a page write that throws ends the call there, and the stored
    // header still describes the tree as it was.
    void Persist()
    {
        file->FlushPages(false);
        file->WriteHeader(false);
    }

    void Reopen()
    {
        // Everything must be stored before the object goes, since the new one knows only what it
        // reads from disk. What a test checks after this call therefore comes from the file and
        // not from a page cache.
        Persist();
        file.reset();
        file = NewFile();
        file->Open();
    }

    // A one-field index over Number (5 bytes, +4 when not unique).
    static TIndexDescriptor NumberIndex(const char* name, bool unique = false, bool temporary = false)
    {
        // A key that need not be unique carries the record number in its last four bytes, which
        // makes 5 + 4 = 9 bytes and keeps entries with equal values apart.
        TIndexDescriptor d = MakeIndex(name, unique ? 5 : 9, unique, kcNone, {1});
        d.Temporary = temporary;
        return d;
    }

    // Builds the 9-byte key of a non-unique Number index: a leading 1, the value high byte first
    // with its sign bit flipped, then the record number high byte first. Value and id 300 give 01
    // 80 00 01 2C 00 00 01 2C. Plain byte comparison then sorts by value and after that by record.
    // Only the low 16 bits of the value are stored, so values must stay within 0 to 65535.
    static Key NumberKey(int value, std::int32_t id)
    {
        return Key{1, static_cast<std::uint8_t>(0x80), 0, static_cast<std::uint8_t>(value >> 8),
                   static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(id >> 24),
                   static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    }

    // Inserts every value from the first to the last, both included, with the value as record
    // number too. Starting from 1 without gaps, entry v - 1 of the tree therefore holds
    // NumberKey(v, v) and record v, which several tests rely on. The index must be a 9-byte one.
    void FillIndex(int slot, int from, int to)
    {
        TTestCursor cursor(*file, slot);
        for (int v = from; v <= to; ++v) InsertIndexKey(cursor, NumberKey(v, v), v);
    }

    // Members are destroyed from the last to the first: the index file goes before the table and
    // data file it points to, and these go before the folder and the engine.
    TEngineScope engine;
    TTempFolder folder;
    test::TTestTable dataTable;
    std::vector<TFieldDescriptor> fields;
    std::unique_ptr<TDataFile> data;
    TTestTable table;
    std::unique_ptr<TIndexFile> file;
};

// Checks the bytes of a header nobody has added an index to, by fixed offsets, so a change of the
// stored format shows up here even if reading and writing still agree with each other.
TEST_F(IndexFileTest, NewFileHeaderLayout)
{
    file = NewFile();
    file->SetFileName(ShortString(folder.File("NEW.IDX")));
    file->CreateFile();
    // A new header counts as changed, so the first write is done and raises the change counter
    // from 0 to 1. The second finds nothing to store and must leave the counter alone.
    EXPECT_TRUE(file->WriteHeader(false));
    EXPECT_FALSE(file->WriteHeader(false));  // nothing changed since
    std::vector<std::uint8_t> b = ReadAll(folder.File("NEW.IDX"));
    ASSERT_EQ(4096u, b.size());
    EXPECT_EQ(1, I32At(b, 0));  // change counter
    EXPECT_EQ(5, b[8]);
    // The header takes page 0, so the first page an index can get is 1, and the page count is the
    // next page number less one: 0 here.
    EXPECT_EQ(1, I32At(b, 9));  // next page
    EXPECT_EQ(0, b[13]);
    // The three bytes joined by OR, the name length and both bytes behind the 31-byte name, give 0
    // only if all of them are 0, which marks slots 0 to 30 as undefined.
    for (int s = 0; s <= 30; ++s) EXPECT_EQ(0, b[SlotAt(s)] | b[SlotAt(s) + 31] | b[SlotAt(s) + 32]) << s;
    // A name is stored as a length byte and then its characters, so the text starts one byte into
    // the slot and its end is found from the length.
    EXPECT_EQ("Sys Deleted", std::string(b.begin() + SlotAt(31) + 1, b.begin() + SlotAt(31) + 1 + b[SlotAt(31)]));
    EXPECT_EQ(5, b[SlotAt(31) + 31]);
    EXPECT_EQ(0, b[SlotAt(31) + 36]);
    EXPECT_EQ("Sys Text", std::string(b.begin() + SlotAt(32) + 1, b.begin() + SlotAt(32) + 1 + b[SlotAt(32)]));
    EXPECT_EQ(68, b[SlotAt(32) + 31]);
    EXPECT_EQ(3, b[SlotAt(32) + 36]);
    EXPECT_EQ(0, I32At(b, 3974));
    EXPECT_EQ(0, file->GetPageCount());
    // Page number 0 passes as valid since it stands for "no page" in roots and chains; fetching it
    // is still refused, as the page fetch test shows.
    EXPECT_TRUE(file->IsValidPageNumber(0));
    EXPECT_FALSE(file->IsValidPageNumber(1));
    EXPECT_EQ(1, file->GetFreePageNumber(1));  // the next page when the chain is empty
    EXPECT_EQ(2u, file->GetPageCacheCapacity(1));  // 16384 bytes of index cache
}

// Pins the offset of each descriptor field with values that differ from their defaults, then
// checks that decoding loses nothing the encoder writes.
TEST_F(IndexFileTest, DescriptorRecordRoundTrip)
{
    TIndexDescriptor d = MakeIndex("ByAgentAndDate", 27, false, kcBoth, {2, 1});
    d.Descending = true;
    d.CaseInsensitive = true;
    d.FieldDescending[1] = 1;
    // Four different bytes show the byte order: the low byte 4 must land at offset 86 and the high
    // byte 1 at 89.
    d.RootPage = 0x01020304;
    d.FreePage = 7;
    d.DataRootPage = 9;
    d.NoCounts = true;
    std::uint8_t bytes[IndexDescriptorSize];
    d.EncodeTo(bytes);
    EXPECT_EQ(14, bytes[0]);
    EXPECT_EQ(27, bytes[31]);
    EXPECT_EQ(1, bytes[33]);
    EXPECT_EQ(1, bytes[34]);
    EXPECT_EQ(0, bytes[35]);
    EXPECT_EQ(3, bytes[36]);
    // The field count at 37 is followed by 16 direction bytes from 38, so the second field's flag
    // is at 39. The 16 field numbers of two bytes each start at 54, which puts the second at 56
    // and the root page at 54 + 32 = 86.
    EXPECT_EQ(2, bytes[37]);
    EXPECT_EQ(1, bytes[39]);
    EXPECT_EQ(2, bytes[54]);
    EXPECT_EQ(1, bytes[56]);
    EXPECT_EQ(4, bytes[86]);
    EXPECT_EQ(1, bytes[89]);
    EXPECT_EQ(7, bytes[90]);
    EXPECT_EQ(9, bytes[96]);
    EXPECT_EQ(1, bytes[100]);
    // Encoding the decoded descriptor again and comparing all its bytes also covers fields without
    // an offset check above: one that DecodeFrom dropped would come back with its default.
    TIndexDescriptor back = TIndexDescriptor::DecodeFrom(bytes);
    std::uint8_t again[IndexDescriptorSize];
    back.EncodeTo(again);
    EXPECT_EQ(0, std::memcmp(bytes, again, IndexDescriptorSize));
}

// Covers the refusals of index definitions, and that a refused one takes no slot.
TEST_F(IndexFileTest, DefinitionErrors)
{
    file->DefinePrimaryIndex(MakeIndex("", 5, true, kcNone, {1}));
    EXPECT_EQ(5, file->GetIndexDescriptor(0).KeySize);
    EXPECT_TRUE(file->GetIndexDescriptor(0).Unique);
    // The primary index can be defined once: the same definition again is refused, although it
    // would change nothing.
    EXPECT_EQ(VELLUM_PRIMARYKEYREDEFINE, CodeOf([&] { file->DefinePrimaryIndex(MakeIndex("", 5, true, kcNone, {1})); }));

    TIndexDescriptor seventeen = NumberIndex("Wide");
    // The count is set by hand and is one above the 16 fields a descriptor has room for. The limit
    // is reported although the field list itself holds just one number.
    seventeen.FieldCount = 17;
    struct Case {
        const char* what;
        TIndexDescriptor definition;
        EngineCode code;
    };
    const Case cases[] = {
        {"17 fields", seventeen, VELLUM_INDEXLIMIT},
        {"empty name", NumberIndex("  "), VELLUM_INDEXNAMEREQUIRED},
        {"digit first", NumberIndex("1st"), VELLUM_INVALIDINDEXNAME},
        {"blank first", NumberIndex("$Name"), VELLUM_INVALIDINDEXNAME},
        {"BLOB key field", MakeIndex("ByNotes", 9, false, kcNone, {3}), VELLUM_SEARCHCOLREQD},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, CodeOf([&] { file->AddSecondaryIndex(c.definition); })) << c.what;
    EXPECT_EQ(0, file->GetSecondaryIndexCount());

    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    // Names are compared without regard to case or surrounding blanks, so " bynumber " meets
    // "ByNumber".
    EXPECT_EQ(VELLUM_INDEXEXISTS, CodeOf([&] { file->AddSecondaryIndex(NumberIndex(" bynumber ")); }));
    EXPECT_TRUE(file->IndexNameExists(ShortString("BYNUMBER")));
    // With ByNumber in slot 1 these 29 fill slots 2 to 30. Slots 31 and 32 belong to the two
    // system indexes, so the next definition has no slot to go to.
    for (int i = 2; i <= 30; ++i) file->AddSecondaryIndex(NumberIndex(("Index" + std::to_string(i)).c_str()));
    EXPECT_EQ(30, file->GetSecondaryIndexCount());
    EXPECT_EQ(VELLUM_INDEXLIMIT, CodeOf([&] { file->AddSecondaryIndex(NumberIndex("OneTooMany")); }));

    // All 30 slots are still taken, so this add is refused too. Its error must carry the name of
    // the refused index and the table's name, which is the file name without folder and extension.
    try {
        file->AddSecondaryIndex(NumberIndex("Again"));
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ("Again", e.ErrorContext[CtxIndex].Str());
        EXPECT_EQ("POLICY", e.ErrorContext[CtxTable].Str());
    }

    // A primary index on no fields is the internal primary index.
    std::unique_ptr<TIndexFile> other = NewFile();
    other->SetFileName(ShortString(folder.File("OTHER.IDX")));
    other->CreateFile();
    other->DefinePrimaryIndex(TIndexDescriptor());
    EXPECT_TRUE(other->GetInternalPrimaryIndex());
    // The internal primary index doesn't make this a redefinition: the answer is the key field
    // error, as field 4 is a BLOB.
    EXPECT_EQ(VELLUM_SEARCHCOLREQD, CodeOf([&] { other->DefinePrimaryIndex(MakeIndex("", 9, true, kcNone, {4})); }));
}

// Index B in slot 2 is emptied and then deleted, so C and D move down to slots 2 and 3. B's freed
// pages must not be lost: their chain goes to slot 4, the first one behind the remaining indexes,
// where the next index added picks it up.
TEST_F(IndexFileTest, DeletingIndexTwoOfFourShiftsTheSlotsAndParksItsFreePages)
{
    for (const char* name : {"A", "B", "C", "D"}) file->AddSecondaryIndex(NumberIndex(name));
    FillIndex(2, 1, 1500);
    FillIndex(3, 1, 10);
    // Free every page of index 2, as deleting its keys does.
    {
        TTestCursor cursor(*file, 2);
        for (int v = 1; v <= 1500; ++v) ASSERT_TRUE(DeleteIndexKey(cursor, NumberKey(v, v)));
        // With the last key the tree gives up its root as well, so every page B had is on its free
        // chain when the index is deleted.
        ASSERT_EQ(0, file->GetRootPageNumber(2));
    }
    const std::int32_t parkedHead = file->GetIndexDescriptor(2).FreePage;
    ASSERT_NE(0, parkedHead);
    // C's root page number must go with its descriptor: the shift changes slots and moves no page
    // in the file.
    const std::int32_t rootOfC = file->GetRootPageNumber(3);

    file->DeleteIndex(2, true);
    EXPECT_EQ(3, file->GetSecondaryIndexCount());
    EXPECT_EQ("C", file->GetIndexDescriptor(2).Name.Str());
    EXPECT_EQ(rootOfC, file->GetRootPageNumber(2));
    EXPECT_EQ("D", file->GetIndexDescriptor(3).Name.Str());
    EXPECT_EQ(parkedHead, file->GetIndexDescriptor(4).FreePage);

    Reopen();
    {
        TTestCursor cursor(*file, 2);  // C moved with its pages
        TTreeReport report = TTreeChecker(cursor).Check();
        EXPECT_EQ(10u, report.Entries.size());
    }
    file->AddSecondaryIndex(NumberIndex("E"));
    EXPECT_EQ(4, file->GetSecondaryIndexCount());
    EXPECT_EQ(parkedHead, file->GetIndexDescriptor(4).FreePage);
    // The 300 keys of E need fewer pages than the 1500 of B left on the chain, so the file must
    // not grow.
    const std::int32_t pagesBefore = file->GetPageCount();
    FillIndex(4, 1, 300);
    EXPECT_EQ(pagesBefore, file->GetPageCount());  // reused the parked pages
    TTestCursor cursor(*file, 4);
    EXPECT_EQ(300u, TTreeChecker(cursor).Check().Entries.size());
}

// Follows one temporary index through its life beside persistent ones. In memory it takes a slot
// like any other, but its pages lie in a private file and the stored header leaves it out, so the
// slots in memory and in the file differ while it exists.
TEST_F(IndexFileTest, TemporaryIndexesLiveInThePrivateFileAndLeaveNoTraceInTheHeader)
{
    file->AddSecondaryIndex(NumberIndex("Kept"));
    FillIndex(1, 1, 50);
    {
        TTestCursor cursor(*file, 1);
        for (int v = 1; v <= 50; ++v) ASSERT_TRUE(DeleteIndexKey(cursor, NumberKey(v, v)));
    }
    file->DeleteIndex(1, true);  // parks Kept's free chain in slot 1
    const std::int32_t parked = file->GetIndexDescriptor(1).FreePage;
    ASSERT_NE(0, parked);
    EXPECT_EQ(0, file->GetSecondaryIndexCount());
    Persist();

    file->AddSecondaryIndex(NumberIndex("Scratch", false, true));
    EXPECT_EQ(1, file->GetSecondaryIndexCount());
    // The chain parked in slot 1 names pages of the shared file. A temporary index that took it
    // over would use those numbers in its private file, so the chain has to move on behind it.
    EXPECT_EQ(0, file->GetIndexDescriptor(1).FreePage);  // a temporary index starts with no free chain
    EXPECT_EQ(0, file->GetIndexDescriptor(1).DataRootPage);
    const std::int32_t idxPages = file->GetPageCount();
    FillIndex(1, 1, 400);
    EXPECT_EQ(idxPages, file->GetPageCount());  // its pages went to the private file
    file->FlushPages(true);
    std::vector<std::string> privateFiles;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir()))
        if (entry.path().extension() == ".IDX" && entry.path().filename() != "POLICY.IDX")
            privateFiles.push_back(entry.path().string());
    ASSERT_EQ(1u, privateFiles.size());
    EXPECT_GT(std::filesystem::file_size(privateFiles[0]), 4096u);

    // A persistent index added behind the temporary one gets the parked chain and is stored
    // in slot 1 of the file.
    file->AddSecondaryIndex(NumberIndex("Added"));
    // Scratch is in slot 1 and Added in slot 2 in memory; the stored header counts one index and
    // has Added in slot 1.
    EXPECT_EQ(2, file->GetSecondaryIndexCount());
    EXPECT_EQ(parked, file->GetIndexDescriptor(2).FreePage);
    FillIndex(2, 1, 20);
    Persist();
    std::vector<std::uint8_t> b = ReadAll(folder.File("POLICY.IDX"));
    EXPECT_EQ(1, b[13]);
    EXPECT_EQ("Added", std::string(b.begin() + SlotAt(1) + 1, b.begin() + SlotAt(1) + 1 + b[SlotAt(1)]));
    EXPECT_EQ(0, b[SlotAt(2)]);
    EXPECT_EQ(0, b[SlotAt(1) + 101]);
    // Runs over every byte of slots 2 to 30, so neither the name nor a page number of the
    // temporary index may remain anywhere in them.
    for (std::size_t i = SlotAt(2); i < SlotAt(31); ++i) ASSERT_EQ(0, b[i]) << "temporary trace at " << i;

    // Another process changes the table: the reloaded header keeps the temporary index.
    {
        // The peer opens the stored header, which knows nothing of Scratch, and writes it back
        // with another record count. This raises the change counter that the first object compares
        // with its own.
        std::unique_ptr<TIndexFile> peer = NewFile();
        peer->Open();
        peer->SetRecordCount(77);
        peer->WriteHeader(false);
        peer->Close();
    }
    // The call reads the new header in place of the old one. The temporary index must be put back
    // in slot 1 and the persistent one moved from stored slot 1 to slot 2 again.
    EXPECT_TRUE(file->HeaderChanged());
    EXPECT_EQ(77, file->GetRecordCount());
    ASSERT_EQ(2, file->GetSecondaryIndexCount());
    EXPECT_EQ("Scratch", file->GetIndexDescriptor(1).Name.Str());
    EXPECT_TRUE(file->GetIndexDescriptor(1).Temporary);
    EXPECT_EQ("Added", file->GetIndexDescriptor(2).Name.Str());
    file->DropCachedPages(false);
    {
        TTestCursor cursor(*file, 1);
        EXPECT_EQ(400u, TTreeChecker(cursor).Check().Entries.size());
        // The same cursor goes on to the other slot: Scratch is read from the private file and
        // Added from the shared one.
        cursor.SetSlot(2);
        EXPECT_EQ(20u, TTreeChecker(cursor).Check().Entries.size());
    }

    // Dropping the temporary index moves the persistent one behind it down, with its pages.
    file->DropTemporaryIndexes();
    EXPECT_FALSE(std::filesystem::exists(privateFiles[0]));
    ASSERT_EQ(1, file->GetSecondaryIndexCount());
    EXPECT_EQ("Added", file->GetIndexDescriptor(1).Name.Str());
    {
        TTestCursor cursor(*file, 1);
        EXPECT_EQ(20u, TTreeChecker(cursor).Check().Entries.size());
    }
    // Nothing is written between the drop and the close, so the header found by Open is the one
    // already stored, with Added in slot 1.
    file->Close();
    file->Open();
    EXPECT_EQ(1, file->GetSecondaryIndexCount());
    EXPECT_EQ("Added", file->GetIndexDescriptor(1).Name.Str());
}

// Page numbers of a persistent index and of a temporary one count in different files. If slot 30
// kept the cached pages of the deleted index, page 1 of the shared file could be taken for page 1
// of the private one.
TEST_F(IndexFileTest, TemporaryIndexInTheLastSlotStartsWithoutCachedPages)
{
    for (int i = 1; i <= 30; ++i) file->AddSecondaryIndex(NumberIndex(("Index" + std::to_string(i)).c_str()));
    FillIndex(5, 1, 300);
    {
        TTestCursor cursor(*file, 5);
        for (int v = 1; v <= 300; ++v) ASSERT_TRUE(DeleteIndexKey(cursor, NumberKey(v, v)));
    }
    file->DeleteIndex(5, true);  // its cached pages go with it to slot 30
    // Makes sure there are leftover pages at all; with an empty cache the check after the next
    // definition would prove nothing.
    ASSERT_GT(file->GetCachedPageCount(30), 0u);
    file->AddSecondaryIndex(NumberIndex("Scratch", false, true));
    ASSERT_EQ(30, file->GetSecondaryIndexCount());
    EXPECT_EQ(0u, file->GetCachedPageCount(30));
    EXPECT_EQ(0, CodeOf([&] { FillIndex(30, 1, 200); }));
    TTestCursor cursor(*file, 30);
    EXPECT_EQ(200u, TTreeChecker(cursor).Check().Entries.size());
}

TEST_F(IndexFileTest, PageFetchLimitsAndAllocation)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    TTestCursor cursor(*file, 1);
    TPage* page = nullptr;
    // Page 0 is the header and can't be fetched as an index page. Page 2 is refused because the
    // file has no index page yet.
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->GetPage(cursor, 0, page); }));
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->GetPage(cursor, 2, page); }));  // beyond the file

    // 976561 is the highest page number AllocPage hands out: it succeeds once with it, and the
    // call after that would need 976562 and reports a full table.
    file->SetNextPageNumber(1, 976561);
    TPage* last = file->AllocPage(cursor);
    EXPECT_EQ(976561, last->GetPageNumber());
    file->UnpinPage(last);
    EXPECT_EQ(VELLUM_TABLEFULL, CodeOf([&] { file->AllocPage(cursor); }));
    // Drops the page made at the limit unwritten and sets the next page number back, so the rest
    // of the test works on a small file again.
    file->DropCachedPages(false);
    file->SetNextPageNumber(1, 1);

    FillIndex(1, 1, 200);
    // A free-chain head that is a live page of the tree is refused, cached or not.
    file->SetFreePageNumber(1, file->GetRootPageNumber(1));
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->AllocPage(cursor); }));
    // The first refusal met the root in the cache. Storing everything and dropping the cache makes
    // the second attempt read the page from the file, and it must be refused there as well.
    Persist();
    file->DropCachedPages(false);
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->AllocPage(cursor); }));
    TTestCursor check(*file, 1);
    EXPECT_EQ(200u, TTreeChecker(check).Check().Entries.size());  // the refused page left the cache
    // The other kind of bad head: a number beyond the last page of the file.
    file->SetFreePageNumber(1, file->GetPageCount() + 5);
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->AllocPage(cursor); }));
}

// Damages a stored page pointer and then the page numbers in the header, and expects an error at
// the fetch in each case, before a descent could follow the number.
TEST_F(IndexFileTest, DamagedPageReachedThroughTheFileIsIndexCorrupt)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 1000);
    Reopen();
    const std::int32_t root = file->GetRootPageNumber(1);
    file->Close();
    std::vector<std::uint8_t> b = ReadAll(folder.File("POLICY.IDX"));
    // The root's first child pointer leads outside the file.
    std::size_t child = static_cast<std::size_t>(root) * 4096 + 13 + 9;
    // The pointer lies behind the 13 bytes at the page's start and the first 9-byte key. It is
    // stored low byte first, so FF 7F makes its low half 32767, far beyond the pages that 1000
    // keys need.
    b[child] = 0xFF;
    b[child + 1] = 0x7F;
    WriteAll(folder.File("POLICY.IDX"), b);
    file->Open();
    TTestCursor cursor(*file, 1);
    TPage* page = nullptr;
    // The root itself is refused, not just the child: the pointers in a page are checked when the
    // page is read.
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->GetPage(cursor, root, page); }));

    // A root or data root that names the next page (or beyond) is damage, and nothing is
    // appended to the file for it.
    const std::int32_t next = file->GetNextPageNumber(1);
    bool restart = false;
    // The next page number is the first one not yet in use, so it is the tightest case of a number
    // outside the file. Each round sets the root back to 0 before it tries the data root, so the
    // two are tested apart.
    for (std::int32_t bad : {next, next + 1, -3}) {
        file->SetRootPageNumber(1, bad);
        EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->GetRootPage(cursor, restart); })) << bad;
        file->SetRootPageNumber(1, 0);
        file->SetDataRootPageNumber(1, bad);
        EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { file->GetDataRootPage(cursor); })) << bad;
        file->SetDataRootPageNumber(1, 0);
    }
    EXPECT_EQ(next, file->GetNextPageNumber(1));
}

// The cache holds two pages, and the walk fetches three leaves one after the other. If pages were
// dropped by age alone, the root, fetched first, would be gone by the third leaf and every descent
// would have to read it again.
TEST_F(IndexFileTest, TheRootStaysCachedWhileAWalkBelowItFillsTheCache)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 1000);
    Reopen();
    ASSERT_EQ(2u, file->GetPageCacheCapacity(1));
    TTestCursor cursor(*file, 1);
    const std::int32_t root = file->GetRootPageNumber(1);
    TPage* page = nullptr;
    ASSERT_TRUE(file->GetPage(cursor, root, page));
    ASSERT_FALSE(page->IsLeaf());
    const int keys = page->GetKeyCount();
    // The root needs at least three entries, as three leaves are fetched below it.
    ASSERT_GE(keys, 3);
    std::vector<std::int32_t> children;
    for (int p = 1; p <= 3; ++p) children.push_back(page->GetEntryPointer(p));
    // Each fetched page is pinned until it is given back here. The child numbers are copied out
    // first, since the page may leave the cache once it is unpinned.
    file->UnpinPage(page);
    // A descent and a walk over three leaves: more pages below the root than the cache holds.
    for (std::int32_t child : children) {
        ASSERT_TRUE(file->GetPage(cursor, child, page));
        file->UnpinPage(page);
    }
    EXPECT_LE(file->GetCachedPageCount(1), 2u);
    // The stored root is cleared behind the cache: only the cached root answers as it was.
    {
        // Opened for reading and writing without truncation, so that only the root's 4096 bytes
        // turn to zeros and the rest of the file stays.
        std::fstream out(folder.File("POLICY.IDX"), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(root) * 4096);
        const std::vector<char> zeros(4096, 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // A root read from the file again would be all zeros and could not answer with the old key
    // count, so this passes only if the page came from the cache.
    ASSERT_TRUE(file->GetPage(cursor, root, page));
    EXPECT_EQ(keys, page->GetKeyCount());
    file->UnpinPage(page);
}

TEST_F(IndexFileTest, FlushWritesRunsAndEncryptedFilesAreScrambled)
{
    // Encryption must be switched on before the file is created, so that the header and all pages
    // are written scrambled from the start.
    table.Encrypted = true;
    file = NewFile();
    file->CreateFile();
    file->WriteHeader(true);
    file->Close();
    file->Open();
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 600);
    EXPECT_TRUE(file->FlushPages(false));
    // The first flush leaves no dirty page, so the second has nothing to write and says so.
    EXPECT_FALSE(file->FlushPages(false));  // nothing dirty any more
    file->WriteHeader(false);
    std::vector<std::uint8_t> b = ReadAll(folder.File("POLICY.IDX"));
    // One 4096-byte page for the header and one for each index page: the flush leaves no page out
    // at the end of the file.
    EXPECT_EQ(static_cast<std::size_t>(file->GetPageCount() + 1) * 4096, b.size());
    EXPECT_NE(5, b[8]);  // the version byte went through the scrambler
    Reopen();
    TTestCursor cursor(*file, 1);
    EXPECT_EQ(600u, TTreeChecker(cursor).Check().Entries.size());
}

// Two indexes filled in turns share the file page by page; a change of one of them writes
// its pages in runs that pass over the other's, which keep what the file holds, scrambled or not.
TEST_F(IndexFileTest, PagesARunPassesOverKeepTheirStoredBytes)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        table.Encrypted = encrypted;
        file = NewFile();
        file->CreateFile();
        file->WriteHeader(true);
        file->Close();
        file->Open();
        file->AddSecondaryIndex(NumberIndex("ByNumber"));
        file->AddSecondaryIndex(NumberIndex("Other"));
        // Batches of 100 keys in turn make both trees grow in small steps, so their pages
        // alternate in the file. Filled one after the other, each index would have its pages side
        // by side and no run would pass over a foreign one.
        for (int v = 1; v <= 3000; v += 100) {
            FillIndex(1, v, v + 99);
            FillIndex(2, v, v + 99);
        }
        Persist();
        // Under the transaction lock the changed pages stay in the cache, so Reopen writes them
        // together in one flush, which is what forms the runs.
        table.TransactionLock = true;
        TTestCursor first(*file, 1);
        // Takes out 1, 8, 15 and so on up to 2997, the values with (v - 1) % 7 == 0: 429 of the
        // 3000 keys, spread over the whole tree so that pages all along the file change.
        for (int v = 1; v <= 3000; v += 7) EXPECT_TRUE(DeleteIndexKey(first, NumberKey(v, v))) << v;
        table.TransactionLock = false;
        Reopen();
        TTestCursor one(*file, 1);
        const TTreeReport changed = TTreeChecker(one).Check();
        TTestCursor two(*file, 2);
        const TTreeReport kept = TTreeChecker(two).Check();
        ASSERT_EQ(kept.Entries.size(), 3000u);
        // Walks the changed index along with v: a deleted value is passed over without a step. At
        // the end the position must equal the entry count, 2571, so no deleted key is left behind
        // the last one compared.
        std::size_t at = 0;
        for (int v = 1; v <= 3000; ++v) {
            EXPECT_EQ(kept.Entries[static_cast<std::size_t>(v - 1)].first, NumberKey(v, v)) << v;
            if ((v - 1) % 7 == 0) continue;
            ASSERT_LT(at, changed.Entries.size());
            EXPECT_EQ(changed.Entries[at++].first, NumberKey(v, v)) << v;
        }
        EXPECT_EQ(at, changed.Entries.size());
    }
}

// The page cache may go over its limit while it is in use, and TrimPageCaches brings it back.
// Under the transaction lock dirty pages must not be written to make room, so the capacity grows
// instead.
TEST_F(IndexFileTest, CacheStaysNearItsLimitAndGrowsInsteadOfWritingUnderTheTransactionLock)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 2000);
    // The limit is two pages; up to eight more are accepted during inserts, as a few pages can be
    // in use at once.
    EXPECT_LE(file->GetCachedPageCount(1), 2u + 8u);
    file->TrimPageCaches();
    EXPECT_LE(file->GetCachedPageCount(1), 2u);

    // Ascending keys fill whole leaves: 4,000 more make more dirty pages than the cache holds.
    table.TransactionLock = true;
    FillIndex(1, 2001, 6000);
    EXPECT_GT(file->GetCachedPageCount(1), 8u);
    // Growing must raise the capacity along with the page count, for every slot and not only for
    // the one being filled.
    for (int s = 0; s < IndexSlotCount; ++s) EXPECT_GE(file->GetPageCacheCapacity(s), file->GetCachedPageCount(s));
    table.TransactionLock = false;
    // With the lock gone the trim may write dirty pages and drop them. The count of 6000
    // afterwards shows that none was dropped unwritten.
    file->TrimPageCaches();
    EXPECT_LE(file->GetCachedPageCount(1), 2u);
    TTestCursor cursor(*file, 1);
    EXPECT_EQ(6000u, TTreeChecker(cursor).Check().Entries.size());
}

// A page write that fails during the flush leaves the pages dirty: the error reaches the
// caller and the next flush writes every page.
TEST_F(IndexFileTest, AFailedFlushKeepsEveryPageForTheNextFlush)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    // Stores the empty index first, so the failing write below can only meet pages of the 600
    // keys.
    Persist();
    // Under the transaction lock every page stays in the cache until the flush.
    table.TransactionLock = true;
    FillIndex(1, 1, 600);
    table.TransactionLock = false;
    // The first write to the index file fails. The flush right after it must return true: had the
    // failed one marked its pages as written, there would be nothing left to do and the keys would
    // be lost.
    EXPECT_EQ(VELLUM_WRITEERR, testsupport::CodeWithFailingWrite(1, "POLICY.IDX", [&] { file->FlushPages(false); }));
    EXPECT_TRUE(file->FlushPages(false));
    Reopen();
    TTestCursor cursor(*file, 1);
    const TTreeReport report = TTreeChecker(cursor).Check();
    ASSERT_EQ(600u, report.Entries.size());
    for (int v = 1; v <= 600; ++v) {
        EXPECT_EQ(NumberKey(v, v), report.Entries[static_cast<std::size_t>(v - 1)].first) << v;
        EXPECT_EQ(v, report.Entries[static_cast<std::size_t>(v - 1)].second) << v;
    }
}

// A change taken back, whatever part of it a failing flush wrote, leaves the keys, the
// header and every page as they were; the pages it added wait on the index's free chain.
TEST_F(IndexFileTest, ATakenBackChangeLeavesEveryPageAsItWasAndItsNewPagesFree)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 150);
    file->SetRecordCount(150);
    Persist();
    // Each round lets a different write fail, so the take-back starts from nothing stored, from
    // one write done and from two.
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE("write " + std::to_string(nth));
        // Read anew in each round, since the file keeps the pages that the rounds before added.
        const std::int32_t pagesBefore = file->GetPageCount();
        const std::int32_t rootBefore = file->GetRootPageNumber(1);
        TTreeReport before;
        {
            TTestCursor cursor(*file, 1);
            before = TTreeChecker(cursor).Check();
        }
        ASSERT_EQ(150u, before.Entries.size());
        file->BeginChange();
        // Adds 750 keys to the 150, enough to split pages and make new ones, so the take-back has
        // both changed and added pages to deal with.
        FillIndex(1, 151, 900);
        file->SetRecordCount(900);
        testsupport::CodeWithFailingWrite(nth, "POLICY.IDX", [&] { Persist(); });
        // The take-back must come while the change is still open; EndChange closes it afterwards.
        file->TakeBackChange();
        file->EndChange();
        // The file doesn't shrink on a take-back: pages added by the change stay in it, so the
        // count may be higher than before the change.
        const std::int32_t grown = file->GetPageCount();
        EXPECT_GE(grown, pagesBefore);
        // Stores the state after the take-back and reads it again, so the checks below see what
        // reached the file, including pages the failed flush had already overwritten.
        Reopen();
        EXPECT_EQ(150, file->GetRecordCount());
        EXPECT_EQ(rootBefore, file->GetRootPageNumber(1));
        EXPECT_EQ(grown, file->GetPageCount());
        {
            TTestCursor cursor(*file, 1);
            EXPECT_EQ(before.Entries, TTreeChecker(cursor).Check().Entries);
        }
        // The same change again takes the freed pages, not new ones.
        file->BeginChange();
        FillIndex(1, 151, 900);
        file->EndChange();
        Persist();
        // The same 750 keys need as many pages as before and find them on the free chain. A page
        // lost in the take-back would show here as growth.
        EXPECT_EQ(grown, file->GetPageCount());
        {
            TTestCursor cursor(*file, 1);
            EXPECT_EQ(750u + before.Entries.size(), TTreeChecker(cursor).Check().Entries.size());
        }
        // Back to the first 150 keys for the next round.
        TTestCursor cursor(*file, 1);
        for (int v = 151; v <= 900; ++v) DeleteIndexKey(cursor, NumberKey(v, v));
        Persist();
        Reopen();
    }
}

// A page the change wrote and dropped from its cache, then read again, goes back as the
// change first found it.
TEST_F(IndexFileTest, APageReadAgainDuringTheChangeIsTakenBackToItsFirstImage)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 150);
    file->SetRecordCount(150);
    Persist();
    TTreeReport before;
    {
        TTestCursor cursor(*file, 1);
        before = TTreeChecker(cursor).Check();
    }
    file->BeginChange();
    FillIndex(1, 151, 300);
    // Writes keys 151 to 300 into the file in the middle of the change. After the drop, the next
    // inserts read these already changed pages as if for the first time.
    Persist();
    file->DropCachedPages(false);
    FillIndex(1, 301, 450);
    // If the image were taken again at the second read, the tree would come back with 300 keys. It
    // must come back with the 150 that were there at BeginChange.
    file->TakeBackChange();
    file->EndChange();
    Reopen();
    TTestCursor cursor(*file, 1);
    EXPECT_EQ(before.Entries, TTreeChecker(cursor).Check().Entries);
}

// Changes taken back as one keep nothing of their own: their owner drops the caches and
// reads the header again (as a rollback does), and the tree is the one written before. The
// next open takes changes back one by one again.
TEST_F(IndexFileTest, ChangesTakenBackAsOneLeaveTheTakeBackToTheirOwner)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 150);
    file->SetRecordCount(150);
    Persist();
    TTreeReport before;
    {
        TTestCursor cursor(*file, 1);
        before = TTreeChecker(cursor).Check();
    }
    // From here on a take-back does nothing by itself, which saves keeping page images for changes
    // that are going to be undone together.
    file->SetTakenBackAsOne(true);
    // The rounds add 151 to 250, 251 to 350 and 351 to 450 and count one record each, so without a
    // take-back there are 450 keys and 153 records.
    for (int change = 0; change < 3; ++change) {
        file->BeginChange();
        FillIndex(1, 151 + change * 100, 250 + change * 100);
        file->IncRecordCount();
        file->TakeBackChange();
        file->EndChange();
    }
    // Nothing was put back.
    EXPECT_EQ(153, file->GetRecordCount());
    {
        TTestCursor cursor(*file, 1);
        EXPECT_EQ(450u, TTreeChecker(cursor).Check().Entries.size());
    }
    // Both steps are needed: dropping the pages discards the changed tree, and reading the header
    // brings back the old root and record count that go with the stored pages.
    file->DropCachedPages(false);
    file->ReadHeader();
    EXPECT_EQ(150, file->GetRecordCount());
    {
        TTestCursor cursor(*file, 1);
        EXPECT_EQ(before.Entries, TTreeChecker(cursor).Check().Entries);
    }
    file->Close();
    // The setting ends with Close, so after the next Open a single change is taken back from its
    // own images again, without dropping the cache or reading the header.
    EXPECT_FALSE(file->TakenBackAsOne());
    file->Open();
    file->BeginChange();
    FillIndex(1, 151, 400);
    file->TakeBackChange();
    file->EndChange();
    TTestCursor cursor(*file, 1);
    EXPECT_EQ(before.Entries, TTreeChecker(cursor).Check().Entries);
}

TEST_F(IndexFileTest, EmptyKeepsOnlyTheHeader)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    FillIndex(1, 1, 300);
    file->SetRecordCount(300);
    Persist();
    // The cached pages go first, as none of them exists any more once the file is cut down to its
    // header.
    file->DropCachedPages(false);
    file->Empty();
    file->WriteHeader(false);
    EXPECT_EQ(4096u, std::filesystem::file_size(folder.File("POLICY.IDX")));
    EXPECT_EQ(0, file->GetRootPageNumber(1));
    // The free chain has to be cleared along with the root: its pages are gone from the file too,
    // and a head left over would name a page that isn't there.
    EXPECT_EQ(0, file->GetIndexDescriptor(1).FreePage);
    EXPECT_EQ(1, file->GetNextPageNumber(1));
    EXPECT_EQ(0, file->GetRecordCount());
    EXPECT_EQ("ByNumber", file->GetIndexDescriptor(1).Name.Str());
}

TEST_F(IndexFileTest, CheckHeaderRefusesDamagedDescriptors)
{
    file->DefinePrimaryIndex(MakeIndex("", 5, true, kcNone, {1}));
    // Key sizes follow from the fields: Name gives 22 and the record number 4 more for an index
    // that isn't unique; Name and Number give 22 + 5 = 27 for the unique one.
    file->AddSecondaryIndex(MakeIndex("ByName", 22 + 4, false, kcBoth, {2}));
    file->AddSecondaryIndex(MakeIndex("ByBoth", 22 + 5, true, kcNone, {2, 1}));
    // The text index gets a string and a memo field, which are both allowed, so the last two cases
    // can each swap one of them for a field that isn't.
    TIndexDescriptor text = file->GetIndexDescriptor(SysTextSlot);
    text.FieldCount = 2;
    text.FieldNumbers[0] = 2;
    text.FieldNumbers[1] = 3;
    file->SetIndexDescriptor(SysTextSlot, text);
    Persist();
    // The header must pass before it is damaged, so that a refusal below comes from the damage
    // alone.
    EXPECT_EQ(0, CodeOf([&] { file->CheckHeader(); }));

    struct Case {
        const char* what;
        int slot;
        std::function<void(TIndexDescriptor&)> damage;
    };
    // Each entry breaks one rule of an otherwise valid descriptor. No keys were added, so the file
    // has no index pages and even page 5 lies outside it. Key size 22 lacks the four bytes of the
    // record number, and 30 is not the 27 that the two fields add up to.
    const Case cases[] = {
        {"secondary name starts with a digit", 1, [](TIndexDescriptor& d) { d.Name = "9Name"; }},
        {"duplicate secondary name", 2, [](TIndexDescriptor& d) { d.Name = "BYNAME"; }},
        {"primary with a name", 0, [](TIndexDescriptor& d) { d.Name = "P"; }},
        {"primary not unique", 0, [](TIndexDescriptor& d) { d.Unique = false; }},
        {"17 fields", 1, [](TIndexDescriptor& d) { d.FieldCount = 17; }},
        {"gap in the field list", 2, [](TIndexDescriptor& d) { d.FieldNumbers = {2, 0, 1}; }},
        {"unknown field", 1, [](TIndexDescriptor& d) { d.FieldNumbers[0] = 9; }},
        {"BLOB field", 1, [](TIndexDescriptor& d) { d.FieldNumbers[0] = 3; }},
        {"key size without the suffix", 1, [](TIndexDescriptor& d) { d.KeySize = 22; }},
        {"key size not the fields' sum", 2, [](TIndexDescriptor& d) { d.KeySize = 30; }},
        {"root outside the file", 1, [](TIndexDescriptor& d) { d.RootPage = 5; }},
        {"free head outside the file", 2, [](TIndexDescriptor& d) { d.FreePage = -1; }},
        {"compression 4", 1, [](TIndexDescriptor& d) { d.Compression = 4; }},
        {"text index on a binary BLOB", SysTextSlot, [](TIndexDescriptor& d) { d.FieldNumbers[1] = 4; }},
        {"text index on an integer", SysTextSlot, [](TIndexDescriptor& d) { d.FieldNumbers[0] = 1; }},
    };
    for (const Case& c : cases) {
        TIndexDescriptor saved = file->GetIndexDescriptor(c.slot);
        TIndexDescriptor damaged = saved;
        c.damage(damaged);
        file->SetIndexDescriptor(c.slot, damaged);
        EXPECT_EQ(VELLUM_HEADERCORRUPT, CodeOf([&] { file->CheckHeader(); })) << c.what;
        // The slot gets its good descriptor back before the next case, so damages never add up;
        // the check after the loop confirms it.
        file->SetIndexDescriptor(c.slot, saved);
    }
    EXPECT_EQ(0, CodeOf([&] { file->CheckHeader(); }));

    // The list ends at its first 0: only the number right behind that 0 is looked at.
    {
        TIndexDescriptor saved = file->GetIndexDescriptor(2);
        TIndexDescriptor behind = saved;
        // The field list now reads 2, 1, 0, 0, 7. Its first 0 is at index 2 and the number behind
        // that, at index 3, is 0 as well, so the 7 at index 4 goes unnoticed.
        behind.FieldNumbers[4] = 7;
        file->SetIndexDescriptor(2, behind);
        EXPECT_EQ(0, CodeOf([&] { file->CheckHeader(); }));
        file->SetIndexDescriptor(2, saved);
    }

    // Damage in the stored bytes: a name longer than 30, a count above 30 (above 32 the
    // file does not open), another version.
    file->Close();
    const std::vector<std::uint8_t> good = ReadAll(folder.File("POLICY.IDX"));
    struct RawCase {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        EngineCode openCode;
        EngineCode checkCode;
    };
    // Each case changes one byte: 13 holds the number of secondary indexes and 8 the version. A
    // code of 0 means the step succeeds, so the first three open and are refused by CheckHeader
    // only, while the last two never get that far.
    const RawCase raw[] = {
        {"name length 31", SlotAt(1), 31, 0, VELLUM_HEADERCORRUPT},
        {"31 secondary indexes", 13, 31, 0, VELLUM_HEADERCORRUPT},
        {"32 secondary indexes", 13, 32, 0, VELLUM_HEADERCORRUPT},
        {"33 secondary indexes", 13, 33, VELLUM_HEADERCORRUPT, 0},
        {"version 4", 8, 4, VELLUM_OLDVERSION, 0},
    };
    for (const RawCase& r : raw) {
        // Starts from the undamaged bytes each time, and the file object is made new, so nothing
        // of the case before is left.
        std::vector<std::uint8_t> b = good;
        b[r.at] = r.value;
        WriteAll(folder.File("POLICY.IDX"), b);
        std::unique_ptr<TIndexFile> f = NewFile();
        EXPECT_EQ(r.openCode, CodeOf([&] { f->Open(); })) << r.what;
        if (r.openCode == 0) {
            EXPECT_EQ(r.checkCode, CodeOf([&] { f->CheckHeader(); })) << r.what;
        }
        // An Open that fails must not leave the object open.
        EXPECT_FALSE(r.openCode != 0 && f->IsOpen()) << r.what;
    }
}

// Two objects on one file stand for two users. One writes, and the other must notice it by the
// change counter, take over the new header, and not use pages that belong to the old one.
TEST_F(IndexFileTest, ChangeDetectionReplacesTheHeader)
{
    file->AddSecondaryIndex(NumberIndex("ByNumber"));
    Persist();
    std::unique_ptr<TIndexFile> other = NewFile();
    other->Open();
    EXPECT_FALSE(other->HeaderChanged());
    file->IncRecordCount();
    file->WriteHeader(false);
    EXPECT_TRUE(other->HeaderChanged());
    EXPECT_EQ(1, other->GetRecordCount());
    EXPECT_EQ(file->GetChangeCount(), other->GetChangeCount());
    // The first call has already taken over the new header with its counter, so a second one finds
    // no difference.
    EXPECT_FALSE(other->HeaderChanged());
    // The header just read is what is stored: the reader has nothing to write back (a
    // write would count as a change for every other user).
    EXPECT_FALSE(other->IsHeaderChanged());
    EXPECT_FALSE(other->WriteHeader(false));
    EXPECT_EQ(file->GetChangeCount(), other->GetChangeCount());

    // A page miss takes the read lock with change detection: a change made meanwhile makes
    // the fetch answer a restart; with strict change detection the cursor did that already.
    FillIndex(1, 1, 10);
    Persist();
    EXPECT_TRUE(other->HeaderChanged());
    // Empties the reader's cache, so fetching the root has to go to the file, which is where a
    // change is noticed.
    other->DropCachedPages(false);
    const std::int32_t root = other->GetRootPageNumber(1);
    ASSERT_NE(0, root);
    file->IncRecordCount();
    file->WriteHeader(false);
    TTestCursor reader(*other, 1);
    TPage* page = nullptr;
    bool restart = false;
    // The writer stored another change after the reader's last look, so this fetch returns no page
    // and asks for a restart. The new header is in place by then, so the same call succeeds the
    // next time and sets restart back to false.
    EXPECT_EQ(nullptr, other->GetRootPage(reader, restart));
    EXPECT_TRUE(restart);
    page = other->GetRootPage(reader, restart);
    ASSERT_NE(nullptr, page);
    EXPECT_FALSE(restart);
    EXPECT_EQ(10, page->GetKeyCount());
    other->UnpinPage(page);
    file->IncRecordCount();
    file->WriteHeader(false);
    other->DropCachedPages(false);
    // The counter differs and the cache is empty, as before the restart above, but with strict
    // change detection the fetch must deliver the page instead of asking for one.
    table.StrictChangeDetection = true;
    EXPECT_TRUE(other->GetPage(reader, root, page));
    other->UnpinPage(page);
    table.StrictChangeDetection = false;
}

TEST_F(IndexFileTest, ChangeCounterWrapsAtItsLimit)
{
    file->Close();
    std::vector<std::uint8_t> bytes = ReadAll(folder.File("POLICY.IDX"));
    // FF FF FF 7F, low byte first, is 2147483647, the highest value the change counter can have.
    bytes[0] = 0xFF;
    bytes[1] = 0xFF;
    bytes[2] = 0xFF;
    bytes[3] = 0x7F;
    WriteAll(folder.File("POLICY.IDX"), bytes);
    file = NewFile();
    file->Open();
    EXPECT_EQ(INT32_MAX, file->GetChangeCount());
    EXPECT_TRUE(file->WriteHeader(true));
    // The counter goes on from the lowest negative number. Readers only need it to differ from the
    // value they know, so the wrap must not stop the write or be taken for an error.
    EXPECT_EQ(INT32_MIN, file->GetChangeCount());
    // Raises the counter in memory only. Close doesn't store it, so the file still has the value
    // of the last WriteHeader.
    file->MarkHeaderChanged();
    EXPECT_EQ(INT32_MIN + 1, file->GetChangeCount());
    file->Close();
    EXPECT_EQ(INT32_MIN, I32At(ReadAll(folder.File("POLICY.IDX")), 0));
}

// ---- locks between processes --------------------------------------------------------

class IndexLockTest : public IndexFileTest {
protected:
    void SetUp() override
    {
        IndexFileTest::SetUp();
        Persist();
        file.reset();
        file = NewFile();
        file->Open();
        // Caps the retries, so that a lock expected to be refused gives its answer soon.
        SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    }
    // The retry policy is set for the whole process and not for one file, so it must be restored
    // for the tests that follow.
    void TearDown() override { RestoreDefaultLockRetryPolicy(); }
};

// A writer locks a range of 65536 bytes and a reader one byte in it, the one its slot number below
// ReadLockBase. Readers in different slots therefore don't meet, while a writer meets every reader
// and every other writer.
TEST_F(IndexLockTest, ReadersAndAWriterExcludeEachOtherAcrossProcesses)
{
    filetest::PeerProcess peer(filetest::PeerProgram());
    ASSERT_EQ("ok 0", peer.Ask("open " + folder.File("POLICY.IDX") + " shared"));

    // The other process writes: no read slot can be had.
    ASSERT_EQ("ok", peer.Ask("lock 0 " + std::to_string(WriteLockOffset) + " 65536"));
    std::int32_t slot = 0;
    // All reader bytes lie in the peer's range, so no choice of slot can help, and a second writer
    // is refused as well.
    EXPECT_FALSE(file->LockRead(slot));
    EXPECT_FALSE(file->LockWrite());
    ASSERT_EQ("ok", peer.Ask("unlock 0 " + std::to_string(WriteLockOffset) + " 65536"));

    // Two readers share the file; a writer waits for them.
    ASSERT_TRUE(file->LockRead(slot));
    EXPECT_GE(slot, 1);
    EXPECT_LE(slot, 65535);
    EXPECT_EQ("refused", peer.Ask("lock 0 " + std::to_string(WriteLockOffset) + " 65536"));
    // The peer needs a slot that isn't ours, or it would be refused as a clash between two
    // readers: slot 1 makes it take 2, any other makes it take 1.
    std::int64_t otherSlot = slot == 1 ? 2 : 1;
    EXPECT_EQ("ok", peer.Ask("lock 0 " + std::to_string(ReadLockBase - otherSlot) + " 1"));
    EXPECT_FALSE(file->LockWrite());
    EXPECT_TRUE(file->UnlockRead(slot));
    EXPECT_EQ("ok", peer.Ask("unlock 0 " + std::to_string(ReadLockBase - otherSlot) + " 1"));
    // Succeeds only now that both read slots are given back, ours and the peer's.
    EXPECT_TRUE(file->LockWrite());
    // Slot 7 stands for any reader: its byte lies in the range the writer holds. The same request
    // is granted after UnlockWrite, which shows that the range was released.
    EXPECT_EQ("refused", peer.Ask("lock 0 " + std::to_string(ReadLockBase - 7) + " 1"));
    EXPECT_TRUE(file->UnlockWrite());
    EXPECT_EQ("ok", peer.Ask("lock 0 " + std::to_string(ReadLockBase - 7) + " 1"));
}

}  // namespace
}  // namespace vellum::indextest
