// The shared table: open with a missing index file, read-only files, rename
// with backup and all-or-nothing, closes that write nothing, change detection against a
// second session, caches kept past a close, emptying, index backups, counts and bitmaps.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/engine/core/table/TableFixture.h"

namespace tabletest {
namespace {

// Gives each test its own CUSTOMER table with ten records and a blob file. The tests rely on
// record n holding the count n, so a read can be checked against the record number.
class DataTableTest : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        CreateCustomerTable(*directory, "CUSTOMER", 10, true);
    }
};

TEST_F(DataTableTest, MissingIndexFileIsRecreatedAndMarkedForOneRebuild)
{
    std::filesystem::remove(File("CUSTOMER.IDX"));
    TDataTable* table = Open("CUSTOMER");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(std::filesystem::exists(File("CUSTOMER.IDX")));
    // The new file consists of its header alone, with no index pages behind it.
    EXPECT_EQ(std::filesystem::file_size(File("CUSTOMER.IDX")), static_cast<std::uintmax_t>(IndexHeaderSize));
    EXPECT_TRUE(table->IsIndexFileRecreated());
    EXPECT_EQ(table->GetIndexDescriptor(SysDeletedSlot).Name, ShortString("Sys Deleted"));
    // The record count is kept in the index file, so it reads 0 until the rebuild, although the
    // data file was not touched.
    EXPECT_EQ(table->GetRecordCount(), 0);
    // The header check skips the new index file.
    EXPECT_EQ(RaisedCode([&] { table->CheckHeaders(); }), 0);
    // The first cursor takes the rebuild; a second cursor opened meanwhile does not.
    TDataTable* second = Open("CUSTOMER");
    // Taking the rebuild also clears the mark, and both opens share that mark. The second call
    // therefore gets false, and the indexes are not rebuilt twice.
    EXPECT_TRUE(table->TakeIndexRebuild());
    EXPECT_FALSE(second->TakeIndexRebuild());
    EXPECT_FALSE(table->IsIndexFileRecreated());
    table->IndexRebuilt();  // as the cursor does once its rebuild went through
    Close(second);
    Close(table);
    // The next open finds the file.
    table = Open("CUSTOMER");
    EXPECT_FALSE(table->IsIndexFileRecreated());
    Close(table);
}

TEST_F(DataTableTest, FailedOpenGivesBackItsCount)
{
    // The table is built directly instead of through the directory, so the object is still there
    // after the failed open and its count can be read.
    TDataTable table(directory, "NOSUCH", false, false, false);
    EXPECT_EQ(RaisedCode([&] { table.Open(); }), VELLUM_OSENOENT);
    EXPECT_EQ(table.GetOpenCount(), 0);
    EXPECT_FALSE(table.IsOpened());
    // A broken data file: the index file opened is closed again.
    filetest::WriteBytes(File("BROKEN.DAT"), std::string(200, '\x07'));
    // Both files exist this time, so the open fails on what they contain and not on a missing
    // file.
    filetest::WriteBytes(File("BROKEN.IDX"), std::string(4096, '\0'));
    TDataTable broken(directory, "BROKEN", false, false, false);
    EXPECT_NE(RaisedCode([&] { broken.Open(); }), 0);
    EXPECT_EQ(broken.GetOpenCount(), 0);
    EXPECT_FALSE(broken.GetDataFile().IsOpen());
    EXPECT_FALSE(broken.GetIndexFile().IsOpen());
    // Close of a table never opened does nothing, and the count never wraps.
    broken.Close(false);
    EXPECT_EQ(broken.GetOpenCount(), 0);
}

TEST_F(DataTableTest, ReadOnlyAttributeOpensReadOnlyAndLocksAndWritesNothing)
{
    // Taken before the attributes change, so that the comparison at the end covers everything done
    // to the table in between.
    const auto before = FileHash(File("CUSTOMER.DAT"));
    for (const char* ext : {".DAT", ".IDX", ".BLB"})
        std::filesystem::permissions(File(std::string("CUSTOMER") + ext), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
    TDataTable* table = Open("CUSTOMER");
    EXPECT_TRUE(table->IsReadOnly());
    EXPECT_TRUE(table->IsReadOnlyAttribute());
    // On a read-only table the lock calls return false and no transaction begins, but none of them
    // raises an error, so callers need no special case.
    EXPECT_FALSE(table->LockRead());
    EXPECT_FALSE(table->LockWrite());
    EXPECT_FALSE(table->LockRecord(2));
    table->StartTransaction();
    EXPECT_FALSE(table->InTransaction());
    EXPECT_EQ(ReadCount(*table, 2), 2);
    // Changing a record and flushing with every flag set is accepted as well, yet the 99 must not
    // reach the file.
    SetCount(*table, 2, 99);
    table->FlushBuffers(true, true, true, true, true);
    Close(table);
    EXPECT_EQ(FileHash(File("CUSTOMER.DAT")), before);
}

TEST_F(DataTableTest, OneReadOnlyFileMakesTheTableReadOnly)
{
    // Only the .IDX carries the attribute: the whole table is read-only.
    std::filesystem::permissions(File("CUSTOMER.IDX"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    TDataTable* table = Open("CUSTOMER");
    EXPECT_TRUE(table->IsReadOnly());
    const auto before = FileHash(File("CUSTOMER.DAT"));
    // The data file itself is still writable here, so only the read-only state of the whole table
    // can keep this 77 out of it.
    SetCount(*table, 3, 77);
    table->FlushBuffers(false, true, true, true, false);
    EXPECT_EQ(FileHash(File("CUSTOMER.DAT")), before);
    Close(table);
}

TEST_F(DataTableTest, RenameWithBackupReplacesAnExistingBackup)
{
    filetest::WriteBytes(File("SAVED.DBK"), "old backup");
    const auto dat = FileBytes(File("CUSTOMER.DAT"));
    const auto idx = FileBytes(File("CUSTOMER.IDX"));
    TDataTable table(directory, "CUSTOMER", false, false, false);
    // With backup, the files take the new name and the backup extensions: .DAT becomes .DBK, .IDX
    // becomes .IBK and .BLB becomes .BBK. The old SAVED.DBK written above gives way.
    table.RenameTable(ShortString("SAVED"), true);
    EXPECT_EQ(FileBytes(File("SAVED.DBK")), dat);
    EXPECT_EQ(FileBytes(File("SAVED.IBK")), idx);
    EXPECT_TRUE(std::filesystem::exists(File("SAVED.BBK")));
    EXPECT_FALSE(std::filesystem::exists(File("CUSTOMER.DAT")));
    EXPECT_FALSE(std::filesystem::exists(File("CUSTOMER.IDX")));
}

TEST_F(DataTableTest, RenameIsAllOrNothing)
{
    const auto dat = FileHash(File("CUSTOMER.DAT"));
    {
        // The third rename (.BLB) fails: .DAT and .IDX are moved back.
        platform::win::FileFaultScope faults;
        platform::win::FileFaults::Arm(platform::win::TFileOperation::Rename, 3, 5);
        TDataTable table(directory, "CUSTOMER", false, false, false);
        EXPECT_NE(RaisedCode([&] { table.RenameTable(ShortString("MOVED"), false); }), 0);
    }
    // A table split over two names would have lost part of its files, so all three must be back
    // under the old name and none may remain under the new one.
    for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
        EXPECT_TRUE(std::filesystem::exists(File(std::string("CUSTOMER") + ext))) << ext;
        EXPECT_FALSE(std::filesystem::exists(File(std::string("MOVED") + ext))) << ext;
    }
    EXPECT_EQ(FileHash(File("CUSTOMER.DAT")), dat);
    // Without backup an existing target is never replaced.
    filetest::WriteBytes(File("TAKEN.IDX"), "someone else's");
    TDataTable table(directory, "CUSTOMER", false, false, false);
    // Only the index file's target is taken. The data file has no obstacle of its own, so this
    // also checks that it does not end up under the new name.
    EXPECT_NE(RaisedCode([&] { table.RenameTable(ShortString("TAKEN"), false); }), 0);
    EXPECT_EQ(filetest::ReadBytes(File("TAKEN.IDX")), "someone else's");
    EXPECT_TRUE(std::filesystem::exists(File("CUSTOMER.DAT")));
    EXPECT_FALSE(std::filesystem::exists(File("TAKEN.DAT")));
}

TEST_F(DataTableTest, CloseOfASharedTableLeavesTheFilesByteIdentical)
{
    const auto dat = FileBytes(File("CUSTOMER.DAT"));
    const auto idx = FileBytes(File("CUSTOMER.IDX"));
    const auto blb = FileBytes(File("CUSTOMER.BLB"));
    TDataTable* table = Open("CUSTOMER");
    EXPECT_EQ(ReadCount(*table, 5), 5);
    table->LockRead();
    table->UnlockRead();
    table->LockRecord(2);
    table->UnlockRecord(2);
    table->UnlockRead();
    // Reading a record and taking locks must not mark the table as modified. The byte comparison
    // after the close then shows that nothing was written, not even a header.
    EXPECT_FALSE(table->IsModified());
    Close(table);
    EXPECT_EQ(FileBytes(File("CUSTOMER.DAT")), dat);
    EXPECT_EQ(FileBytes(File("CUSTOMER.IDX")), idx);
    EXPECT_EQ(FileBytes(File("CUSTOMER.BLB")), blb);
}

TEST_F(DataTableTest, DetectChangesAgainstASecondSession)
{
    TDataSession other(false);
    // The second session opens the same folder through its own directory object, so the two tables
    // have separate caches and learn of each other's changes only through the files.
    TDataDirectory* otherDirectory = other.OpenDataDirectory("DB", folder.Path());
    TDataTable* mine = Open("CUSTOMER");
    TDataTable* theirs = Open("CUSTOMER", false, otherDirectory);
    EXPECT_EQ(ReadCount(*mine, 4), 4);
    // The cache has to be filled first, or finding it empty further down would prove nothing.
    EXPECT_GT(mine->GetDataFile().GetCachedRecordCount(), 0u);

    // None: nothing dropped.
    EXPECT_FALSE(mine->DetectChanges());
    EXPECT_GT(mine->GetDataFile().GetCachedRecordCount(), 0u);

    // An .IDX change: pages and records dropped, the data header re-read.
    const std::int32_t indexCount = mine->GetIndexChangeCount();
    theirs->LockWrite();
    SetCount(*theirs, 4, 40);
    // The flush comes before the unlock, so whoever gets the next lock finds both the new record
    // and the new change counts in the files.
    theirs->FlushBuffers(false, false, false, false, false);
    theirs->UnlockWrite();
    EXPECT_TRUE(mine->DetectChanges());
    EXPECT_NE(mine->GetIndexChangeCount(), indexCount);
    EXPECT_EQ(mine->GetDataFile().GetCachedRecordCount(), 0u);
    EXPECT_EQ(mine->GetDataChangeCount(), theirs->GetDataChangeCount());
    EXPECT_EQ(ReadCount(*mine, 4), 40);
    // The call before took over the new counts, so the same change is not reported twice.
    EXPECT_FALSE(mine->DetectChanges());

    // A .DAT-only change: the records dropped.
    theirs->LockWrite();
    // The extra false leaves the index side of the change out. The index change count then stays
    // as it was, and the data change count alone has to reveal the write.
    SetCount(*theirs, 4, 41, false);
    theirs->FlushBuffers(false, false, false, false, false);
    theirs->UnlockWrite();
    const std::int32_t indexBefore = mine->GetIndexChangeCount();
    EXPECT_TRUE(mine->DetectChanges());
    EXPECT_EQ(mine->GetIndexChangeCount(), indexBefore);
    EXPECT_EQ(mine->GetDataFile().GetCachedRecordCount(), 0u);
    EXPECT_EQ(ReadCount(*mine, 4), 41);

    // A read lock reports what it dropped.
    theirs->LockWrite();
    SetCount(*theirs, 4, 42);
    theirs->FlushBuffers(false, false, false, false, false);
    theirs->UnlockWrite();
    EXPECT_TRUE(mine->LockRead());
    mine->UnlockRead();
    // Nothing was written since the previous lock, so this one has nothing to drop and returns
    // false.
    EXPECT_FALSE(mine->LockRead());
    mine->UnlockRead();
    // Goes back through the directory that opened it, not through the fixture's own.
    Close(theirs, otherDirectory);
    Close(mine);
}

// A table closed with its caches keeps each file under the stamp its open found while this
// process wrote nothing to it, else under the stamp the file shows at the close. Whatever
// another process writes while the table is open, after this process read the record from
// its cache, the next open reads it from the file; without such a write the kept record is
// read from the cache again.
TEST_F(DataTableTest, KeptCachesOfATableOpenWhileAnotherProcessWroteAreNotTakenUp)
{
    struct TCase {
        const char* Name;
        bool WriteHere;
        bool PeerWrites;
    };
    const TCase cases[] = {
        {"nothing written", false, false},
        {"another process wrote", false, true},
        {"this process wrote", true, false},
        {"this process wrote, then another process", true, true},
    };
    // A pause between a write and the next step keeps changes made in quick succession from
    // sharing one file stamp, which would hide the later one.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own table, KEPT1 to KEPT4, so caches kept in one case cannot serve
        // another.
        const std::string name = "KEPT" + std::to_string(++n);
        CreateCustomerTable(*directory, name, 10, true);
        auto peer = StartPeer(folder.Path(), name);
        // The files' last change lies behind the clock that stamps them.
        settle();
        TDataTable* table = Open(name);
        EXPECT_EQ(ReadCount(*table, 4), 4);
        Close(table);
        // The pointer is still good after the close: the table object stays alive with its caches,
        // and the next open takes it up again.
        ASSERT_TRUE(table->HoldsKeptCaches());

        table = Open(name);
        // Nothing was written since the close, so the kept records are accepted. This also makes
        // sure that the cache holds something that can go stale.
        EXPECT_GT(table->GetDataFile().GetCachedRecordCount(), 0u);
        EXPECT_EQ(ReadCount(*table, 4), 4);
        // This process writes record 5 and the peer writes record 4, so the final reads tell the
        // two writes apart.
        if (c.WriteHere) WriteCount(*table, 5, 50);
        if (c.PeerWrites) {
            EXPECT_EQ(peer->Ask("write " + name + " 4 40"), "ok");
        }
        settle();
        Close(table);
        ASSERT_TRUE(table->HoldsKeptCaches());

        table = Open(name);
        // The kept records survive when the peer wrote nothing, even after a write from this
        // process. In the last case they must be dropped, and the reads give 40 for record 4 and
        // 50 for record 5, so neither write has lost the other.
        EXPECT_EQ(table->GetDataFile().GetCachedRecordCount() > 0, !c.PeerWrites);
        EXPECT_EQ(ReadCount(*table, 4), c.PeerWrites ? 40 : 4);
        EXPECT_EQ(ReadCount(*table, 5), c.WriteHere ? 50 : 5);
        Close(table);
        EXPECT_EQ(peer->Ask("close " + name), "ok");
    }
}

TEST_F(DataTableTest, EmptyTableDropsTheCaches)
{
    TDataTable* table = Open("CUSTOMER", true);
    EXPECT_EQ(ReadCount(*table, 3), 3);
    SetCount(*table, 3, 30);  // a dirty cached record
    // The changed record has to be thrown away, not flushed: written after the emptying, it would
    // put a record back into the file.
    table->EmptyTable();
    EXPECT_EQ(table->GetDataFile().GetCachedRecordCount(), 0u);
    EXPECT_EQ(table->GetPhysicalRecordCount(), 0u);
    Close(table);
    // Opening again shows that the table is empty in the file too, and not only in memory.
    table = Open("CUSTOMER");
    EXPECT_EQ(table->GetPhysicalRecordCount(), 0u);
    const std::uintmax_t size = std::filesystem::file_size(File("CUSTOMER.DAT"));
    // The file ends exactly where the first record would begin, so no record bytes are left over.
    EXPECT_EQ(size, table->GetDataFile().RecordsStart());
    Close(table);
}

TEST_F(DataTableTest, IndexBackupAndRestore)
{
    TDataTable* table = Open("CUSTOMER", true);
    table->BackupIndexFile();
    const auto saved = FileBytes(File("CUSTOMER.IBK"));
    EXPECT_EQ(saved, FileBytes(File("CUSTOMER.IDX")));
    // Puts a wrong count into the index file, so that the restore has something to undo. The
    // inequality after the flush makes sure the 77 really got there.
    table->SetRecordCount(77);
    table->FlushBuffers(false, false, true, false, false);
    EXPECT_NE(FileBytes(File("CUSTOMER.IDX")), saved);
    // Restoring brings the saved file back, reads its header again, so the count is 10 and not 77,
    // and removes the backup.
    table->RestoreIndexFile(false, true);
    EXPECT_EQ(table->GetRecordCount(), 10);
    EXPECT_FALSE(std::filesystem::exists(File("CUSTOMER.IBK")));
    Close(table);
    // Compared after the close, because a wrong header still held in memory could be written at
    // that point and spoil the restored file.
    EXPECT_EQ(FileBytes(File("CUSTOMER.IDX")), saved);
}

TEST_F(DataTableTest, BitmapsGrowGeometrically)
{
    TDataTable* table = Open("CUSTOMER", true);
    // The table starts with 10 records, so 9000 more make 9010, and 9005 is the number of an
    // existing record far beyond the original ones.
    AppendRecords(*table, 9000);
    EXPECT_FALSE(table->IsRecordLocked(9005));
    // The bitmap has to cover this high number before the mark can be set; the mark must then be
    // readable, and clearing it must undo it.
    table->MarkRecordLocked(9005);
    EXPECT_TRUE(table->IsRecordLocked(9005));
    table->ClearRecordLocked(9005);
    EXPECT_FALSE(table->IsRecordLocked(9005));
    Close(table);
}

TEST_F(DataTableTest, ForwardersWithoutBlobFields)
{
    CreateCustomerTable(*directory, "PLAIN", 2, false);
    TDataTable* table = Open("PLAIN");
    EXPECT_FALSE(table->HasBlobFields());
    EXPECT_EQ(table->GetBlobChangeCount(), 0);
    std::int32_t first = 5;
    // Without blob fields there is nothing to free, so the call reports success, accepts the null
    // argument and leaves the first block number at 5.
    EXPECT_TRUE(table->FreeBlob(nullptr, first, false, 1, 1));
    EXPECT_EQ(first, 5);
    EXPECT_TRUE(table->FreeBlockChain(nullptr, nullptr, false, 1, 1));
    EXPECT_EQ(table->GetFieldCount(), 3);
    EXPECT_EQ(table->GetDescription(), ShortString("Customers"));
    EXPECT_EQ(table->GetUserMajorVersion(), 1);
    EXPECT_EQ(table->GetRecordCount(), 2);
    EXPECT_EQ(table->GetDatabaseName(), directory->GetDatabaseName());
    Close(table);
}

}  // namespace
}  // namespace tabletest

namespace tabletest {
namespace {

TEST_F(DataTableTest, CreateTableDefinesTheIndexesAndKeepsSysText)
{
    const std::vector<TFieldDescriptor> fields = CustomerFields(false);
    // There is one descriptor for each slot. Slot 0 holds the primary index on field 1, slot 1 the
    // secondary index on field 3, and SysTextSlot the text index on field 2; the rest keep their
    // defaults.
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    indexes[0].KeySize = 5;
    indexes[0].FieldCount = 1;
    indexes[0].FieldNumbers[0] = 1;
    indexes[1].Name = "ByCount";
    indexes[1].KeySize = 9;  // not unique: the record identifier follows the key
    indexes[1].FieldCount = 1;
    indexes[1].FieldNumbers[0] = 3;
    indexes[SysTextSlot].FieldCount = 1;
    indexes[SysTextSlot].FieldNumbers[0] = 2;
    // The 2 and 3 near the end come back as the user's major and minor version, and the last 1 is
    // the number of secondary indexes. A result of 0 means success, without which the checks below
    // would have no table.
    ASSERT_EQ(directory->CreateTable("ORDERS.DAT", false, false, 0, 0, fields.data(), 3, 0, ShortString("Orders"),
                                     ShortString(), false, 2, 3, indexes.data(), 1),
              0);
    // Creating a table leaves it open, exclusive and counted once. It is therefore looked up here
    // instead of opened, and it must be closed before the shared open further down.
    TDataTable* table = directory->FindTable("ORDERS", false);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IsExclusive());
    EXPECT_EQ(table->GetOpenCount(), 1);
    EXPECT_TRUE(table->GetDataFile().IsOpen());
    // None of the fields is a blob, so no blob file is opened, nor is one left on disk after the
    // close.
    EXPECT_FALSE(table->GetBlobFile().IsOpen());
    directory->CloseTable(table, false, false, false);
    EXPECT_FALSE(std::filesystem::exists(File("ORDERS.BLB")));

    // The lower-case name must lead to the table created as ORDERS.
    table = Open("orders");
    EXPECT_EQ(RaisedCode([&] { table->CheckHeaders(); }), 0);
    // Slot 0 was given a key of its own, so the table does not need an internal primary index.
    EXPECT_FALSE(table->GetInternalPrimaryIndex());
    EXPECT_EQ(table->GetSecondaryIndexCount(), 1);
    EXPECT_TRUE(table->IndexNameExists(ShortString("ByCount")));
    // The descriptor passed in had no name for this slot. The system name is filled in, while the
    // field chosen by the caller is kept.
    EXPECT_EQ(table->GetIndexDescriptor(SysTextSlot).Name, ShortString("Sys Text"));
    EXPECT_EQ(table->GetIndexDescriptor(SysTextSlot).FieldCount, 1);
    EXPECT_EQ(table->GetIndexDescriptor(SysTextSlot).FieldNumbers[0], 2);
    EXPECT_EQ(table->GetUserMajorVersion(), 2);
    EXPECT_EQ(table->GetUserMinorVersion(), 3);
    Close(table);
}

}  // namespace
}  // namespace tabletest
