// Transactions (Parts 3.102 and 3.106) seen by a second process: the files do not change
// before the commit, the peer reads old data and cannot write, deferred unlocks, interval
// commits, failed starts and failed commits.

#include "tests/engine/core/table/TableFixture.h"

namespace tabletest {
namespace {

// Runs transactions on two small tables while a second process reads, writes, locks and probes the
// same files. The tests change records through the cached table, end the transaction by commit,
// interval commit or rollback, and compare file contents and lock bytes before and after.
// CommitTransaction with true as its first argument ends the transaction; with false it writes the
// changes and goes on. Later tests count the file writes of a commit and then make chosen ones
// fail, to show that the old contents come back.
class TableTransactions : public TableTest {
protected:
    // The base set-up comes first because it provides the directory. Both tables get 10 records
    // whose Count equals the record number, so an untouched record 2 reads as 2. They are closed
    // again, and each test opens what it needs.
    void SetUp() override
    {
        TableTest::SetUp();
        CreateCustomerTable(*directory, "CUSTOMER", 10, true);
        CreateCustomerTable(*directory, "PLAIN", 10, false);
    }
    std::vector<std::uint64_t> Hashes(const std::string& table)
    {
        // A table without a BLOB file still compares equal with itself, as a missing file gives
        // the same constant hash each time.
        return {FileHash(File(table + ".DAT")), FileHash(File(table + ".IDX")), FileHash(File(table + ".BLB"))};
    }
    // Every lock byte of the table is free for the peer.
    void ExpectNothingHeld(filetest::PeerProcess& peer, const std::string& table)
    {
        // Record n is locked at byte RecordBase - n. The 11 bytes from RecordBase - 10 therefore
        // span records 10 down to 1 and RecordBase itself; locks of higher record numbers need a
        // probe of their own.
        EXPECT_EQ(peer.Ask(ProbeCommand(File(table + ".DAT"), RecordBase - 10, 11)), "free") << table;
        EXPECT_EQ(peer.Ask(ProbeCommand(File(table + ".IDX"), RangeOffset, RangeLength + 1)), "free") << table;
        if (std::filesystem::exists(File(table + ".BLB"))) {
            EXPECT_EQ(peer.Ask(ProbeCommand(File(table + ".BLB"), RangeOffset, RangeLength + 1)), "free") << table;
        }
    }
};

TEST_F(TableTransactions, PeerSeesOldDataUntilTheCommit)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retry 3 1"), "ok");
    TDataTable* table = Open("CUSTOMER");
    const auto before = Hashes("CUSTOMER");

    directory->StartTransaction(false);
    EXPECT_TRUE(directory->InTransaction());
    EXPECT_TRUE(table->InTransaction());
    EXPECT_TRUE(table->HoldsTransactionLock());
    // WriteCount flushes and gives up its write lock, yet inside a transaction the flush must not
    // reach the files. The equal hashes below check that, while this session already reads its own
    // 500.
    WriteCount(*table, 2, 500);
    AppendRecords(*table, 3);
    EXPECT_EQ(ReadCount(*table, 2), 500);
    EXPECT_EQ(Hashes("CUSTOMER"), before);
    EXPECT_EQ(peer->Ask("read CUSTOMER 2"), "ok 2");
    EXPECT_EQ(peer->Ask("write CUSTOMER 2 7"), "err 10249");
    EXPECT_EQ(Hashes("CUSTOMER"), before);

    directory->CommitTransaction(true, false, false);
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_FALSE(table->InTransaction());
    EXPECT_FALSE(table->HoldsTransactionLock());
    EXPECT_NE(Hashes("CUSTOMER"), before);
    EXPECT_EQ(peer->Ask("read CUSTOMER 2"), "ok 500");
    // Three records were appended to 10, giving 11 to 13, each with its number as Count. Record 12
    // reading as 12 shows that the peer also picked up the new record count.
    EXPECT_EQ(peer->Ask("read CUSTOMER 12"), "ok 12");
    // Asked before the peer's write, so that a lock left by the commit shows up as such and not
    // just as a refused write.
    ExpectNothingHeld(*peer, "CUSTOMER");
    EXPECT_EQ(peer->Ask("write CUSTOMER 2 7"), "ok");
    Close(table);
}

TEST_F(TableTransactions, RollbackLeavesTheFilesAsTheyWere)
{
    auto peer = StartPeer(folder.Path());
    TDataTable* table = Open("CUSTOMER");
    const auto before = Hashes("CUSTOMER");
    directory->StartTransaction(false);
    WriteCount(*table, 2, 500);
    AppendRecords(*table, 2);
    directory->RollbackTransaction(false);
    EXPECT_FALSE(table->InTransaction());
    // The cache must be rolled back as well as the files: the old value 2 returns, and the record
    // count is 10 again instead of 12.
    EXPECT_EQ(ReadCount(*table, 2), 2);
    EXPECT_EQ(table->GetPhysicalRecordCount(), 10u);
    // A forced flush and the close would write any change still marked in the cache, so the hashes
    // are compared after both.
    table->FlushBuffers(true, false, false, false, false);
    Close(table);
    EXPECT_EQ(Hashes("CUSTOMER"), before);
    ExpectNothingHeld(*peer, "CUSTOMER");
}

TEST_F(TableTransactions, DeferredUnlocksStayLockedUntilTheCommit)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retrycount 0"), "ok");
    TDataTable* table = Open("CUSTOMER");
    directory->StartTransaction(false);
    table->LockRecord(4);
    // Gives back the read lock that goes with locking a record, so that the record lock alone is
    // under test.
    table->UnlockRead();
    table->UnlockRecord(4);
    // The unlock is noted but not carried out: both this session and the peer must find the record
    // locked until the transaction ends.
    EXPECT_TRUE(table->IsUnlockDeferred(4));
    EXPECT_TRUE(table->IsRecordLocked(4));
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 4"), "err 10258");
    directory->CommitTransaction(true, false, false);
    EXPECT_FALSE(table->IsRecordLocked(4));
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 4"), "ok");
    // The peer gives the record up again, or its lock would stand in the way of the rest of the
    // test.
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 4"), "ok");

    // A second lock of a record held in the transaction takes no byte, and takes the
    // deferred unlock back: the record stays locked after the commit.
    directory->StartTransaction(false);
    table->LockRecord(6);
    table->UnlockRead();
    table->UnlockRecord(6);
    EXPECT_TRUE(table->IsUnlockDeferred(6));
    EXPECT_FALSE(table->LockRecord(6));
    EXPECT_FALSE(table->IsUnlockDeferred(6));
    directory->CommitTransaction(true, false, false);
    EXPECT_TRUE(table->IsRecordLocked(6));
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 6"), "err 10258");
    // No transaction is running now, so this unlock takes effect at once and the peer can lock the
    // record.
    table->UnlockRecord(6);
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 6"), "ok");
    Close(table);
}

TEST_F(TableTransactions, IntervalCommitWritesAndReleasesDeferredRecordsButKeepsTheSemaphore)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retrycount 0"), "ok");
    TDataTable* table = Open("CUSTOMER");
    const auto before = Hashes("CUSTOMER");
    directory->StartTransaction(false);
    table->LockRecord(4);
    table->UnlockRead();
    // The record is changed while its lock is held, and its unlock is deferred afterwards. The
    // interval commit must write 44 before others can lock the record, which the peer's read
    // checks.
    WriteCount(*table, 4, 44);
    table->UnlockRecord(4);
    directory->CommitTransaction(false, false, false);

    EXPECT_NE(Hashes("CUSTOMER"), before);
    EXPECT_TRUE(directory->InTransaction());
    EXPECT_TRUE(table->InTransaction());
    EXPECT_FALSE(table->IsRecordLocked(4));
    // The semaphore byte marks the transaction as still running and keeps other writers out, while
    // the free range in the index file lets readers in.
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), SemaphoreOffset, 1)), "locked");
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), RangeOffset, RangeLength)), "free");
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 4"), "ok");
    EXPECT_EQ(peer->Ask("read CUSTOMER 4"), "ok 44");
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 4"), "ok");

    // A table opened after the interval commit joins the running transaction.
    TDataTable* plain = Open("PLAIN");
    EXPECT_TRUE(plain->InTransaction());
    EXPECT_EQ(peer->Ask(ProbeCommand(File("PLAIN.DAT"), SemaphoreOffset, 1)), "locked");
    // Ends the transaction for both tables, including the one that joined late, so both must be
    // free of locks afterwards.
    directory->CommitTransaction(true, false, false);
    EXPECT_FALSE(directory->InTransaction());
    ExpectNothingHeld(*peer, "CUSTOMER");
    ExpectNothingHeld(*peer, "PLAIN");
    Close(plain);
    Close(table);
}

// Locks record n and unlocks it, as a change of the record does.
void LockAndDefer(TDataTable& table, std::uint32_t n)
{
    // The record need not exist: its lock byte follows from the number alone, so tests may use
    // numbers far beyond the 10 records. The unlock is deferred just when a transaction is
    // running.
    table.LockRecord(n);
    table.UnlockRead();
    table.UnlockRecord(n);
}

// Starts 200000000 bytes below RecordBase and ends just before it, which covers the bytes of
// records 200000000 down to 1. The leading space separates it from the path in the probe command.
const std::string AllRecordBytes = " " + std::to_string(RecordBase - 200000000) + " 200000000";

TEST_F(TableTransactions, ManyRecordLocksBecomeOneRangeThatEveryOtherUserFindsLocked)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retrycount 0"), "ok");
    TDataTable* table = Open("CUSTOMER");
    table->LockRecord(3);  // an edit lock from before the transaction
    table->UnlockRead();
    directory->StartTransaction(false);
    // Takes one lock fewer than the bound. Together with record 3 the table now holds as many as
    // the bound, and still nothing is covered: a lock from before the transaction does not count.
    for (std::uint32_t n = 10; n < 10 + RecordLockCoverBound - 1; ++n) LockAndDefer(*table, n);
    EXPECT_FALSE(table->RecordBytesCovered());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 5000"), "ok");
    // The peer must let go before the next lock, because a record held by another user would keep
    // the range from being taken.
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 5000"), "ok");
    // This lock reaches the bound and turns the single bytes into one range. Record 4000 after it
    // is locked under that range.
    LockAndDefer(*table, 10 + RecordLockCoverBound - 1);
    EXPECT_TRUE(table->RecordBytesCovered());
    LockAndDefer(*table, 4000);
    table->LockRecord(9000);  // held on after the commit
    EXPECT_TRUE(table->IsRecordLocked(9000));

    // The changed records, the held ones and every other record are locked for the peer,
    // which still reads.
    for (std::uint32_t n : {12u, 4000u, 3u, 9000u, 5000u, 1u}) {
        EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(n)), "err 10258") << n;
    }
    EXPECT_EQ(peer->Ask("probe " + File("CUSTOMER.DAT") + AllRecordBytes), "locked");
    EXPECT_EQ(peer->Ask("read CUSTOMER 2"), "ok 2");
    // As for another session of this process, which shares the file object.
    TDataSession otherSession(false);
    otherSession.SetLockRetryCount(0);
    TDataDirectory* otherDirectory = otherSession.OpenDataDirectory("OTHER", folder.Path());
    TDataTable* other = Open("CUSTOMER", false, otherDirectory);
    EXPECT_EQ(RaisedCode([&] { other->LockRecord(5000); }), VELLUM_RECLOCKFAILED);
    EXPECT_FALSE(other->IsRecordLocked(5000));

    // The range has to shrink to the bytes of records 3 and 9000. Deferred unlocks are carried
    // out, and records that were merely covered become free.
    directory->CommitTransaction(true, false, false);
    EXPECT_FALSE(table->RecordBytesCovered());
    EXPECT_FALSE(table->IsRecordLocked(12));
    EXPECT_FALSE(table->IsRecordLocked(4000));
    for (std::uint32_t n : {12u, 4000u, 5000u, 1u}) {
        EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(n)), "ok") << n;
        EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER " + std::to_string(n)), "ok") << n;
    }
    // The records still held keep their lock.
    for (std::uint32_t n : {3u, 9000u}) {
        EXPECT_TRUE(table->IsRecordLocked(n)) << n;
        EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(n)), "err 10258") << n;
        table->UnlockRecord(n);
        EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(n)), "ok") << n;
        EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER " + std::to_string(n)), "ok") << n;
    }
    other->LockRecord(5000);
    other->UnlockRead();
    other->UnlockRecord(5000);
    // Closed while its session still exists; the session ends with this test's scope.
    Close(other, otherDirectory);
    Close(table);
    ExpectNothingHeld(*peer, "CUSTOMER");
}

TEST_F(TableTransactions, RecordLocksStayOneByOneWhileAnotherUserHoldsARecord)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retrycount 0"), "ok");
    // A single foreign lock anywhere among the record bytes conflicts with the whole range, even
    // though this test never asks for record 7000 itself.
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 7000"), "ok");
    TDataTable* table = Open("CUSTOMER");
    directory->StartTransaction(false);
    std::uint32_t n = 10;
    // Goes five locks past the bound, so the attempt to cover has been made and refused. Locking
    // must carry on byte by byte without an error.
    for (; n < 10 + RecordLockCoverBound + 5; ++n) LockAndDefer(*table, n);
    EXPECT_FALSE(table->RecordBytesCovered());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 12"), "err 10258");
    // Record 6000 is not locked by this table, so the peer getting it proves that no range is
    // held.
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 6000"), "ok");
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 6000"), "ok");
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 7000"), "ok");
    // Tried again at twice the bound, once the peer let go.
    for (; n < 10 + 2 * RecordLockCoverBound; ++n) LockAndDefer(*table, n);
    // The counter n runs on from the first loop, so the transaction has now taken twice the bound
    // in locks. The peer gave up record 7000 in between, and this second attempt succeeds.
    EXPECT_TRUE(table->RecordBytesCovered());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 7000"), "err 10258");

    // An interval commit gives every record back; the transaction covers again later.
    directory->CommitTransaction(false, false, false);
    EXPECT_TRUE(table->InTransaction());
    EXPECT_FALSE(table->RecordBytesCovered());
    // Checks every record byte, because the locks taken here lie mostly outside the records that
    // ExpectNothingHeld probes.
    EXPECT_EQ(peer->Ask("probe " + File("CUSTOMER.DAT") + AllRecordBytes), "free");
    for (n = 20000; n < 20000 + RecordLockCoverBound; ++n) LockAndDefer(*table, n);
    EXPECT_TRUE(table->RecordBytesCovered());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 12"), "err 10258");

    // A rollback too.
    directory->RollbackTransaction(false);
    EXPECT_FALSE(table->RecordBytesCovered());
    EXPECT_FALSE(table->IsRecordLocked(20000));
    EXPECT_EQ(peer->Ask("probe " + File("CUSTOMER.DAT") + AllRecordBytes), "free");
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 20000"), "ok");
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 20000"), "ok");
    Close(table);
    ExpectNothingHeld(*peer, "CUSTOMER");
}

// The bound counts the record locks of the whole transaction: once past it, each interval
// covers every record at its first record lock; a new transaction counts from 0.
TEST_F(TableTransactions, PastTheBoundEachIntervalCoversAtItsFirstRecordLock)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retrycount 0"), "ok");
    TDataTable* table = Open("CUSTOMER");
    directory->StartTransaction(false);
    // Takes exactly as many locks as the bound, the smallest number that covers.
    for (std::uint32_t n = 10; n < 10 + RecordLockCoverBound; ++n) LockAndDefer(*table, n);
    EXPECT_TRUE(table->RecordBytesCovered());
    for (int interval = 0; interval < 2; ++interval) {
        directory->CommitTransaction(false, false, false);
        EXPECT_FALSE(table->RecordBytesCovered());
        EXPECT_EQ(peer->Ask("probe " + File("CUSTOMER.DAT") + AllRecordBytes), "free");
        // One lock is enough here, since the count of the transaction survives the interval
        // commit. Record 5000 is refused to the peer although it was never locked by number.
        LockAndDefer(*table, 20000 + static_cast<std::uint32_t>(interval));
        EXPECT_TRUE(table->RecordBytesCovered()) << interval;
        EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 5000"), "err 10258") << interval;
        EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(20000 + interval)), "err 10258") << interval;
    }
    directory->CommitTransaction(true, false, false);
    EXPECT_FALSE(table->RecordBytesCovered());
    EXPECT_EQ(peer->Ask("probe " + File("CUSTOMER.DAT") + AllRecordBytes), "free");

    directory->StartTransaction(false);
    // The same single lock in a new transaction takes its own byte only: 20005 is refused and 5000
    // is free.
    LockAndDefer(*table, 20005);
    EXPECT_FALSE(table->RecordBytesCovered());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 20005"), "err 10258");
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 5000"), "ok");
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 5000"), "ok");
    directory->RollbackTransaction(false);
    Close(table);
    ExpectNothingHeld(*peer, "CUSTOMER");
}

// Under the write lock of a transaction a record at a new place takes no byte: no other
// user locks a record while the write lock stands.
TEST_F(TableTransactions, NewRecordUnderTheWriteLockTakesNoByte)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("retry 3 1"), "ok");
    EXPECT_EQ(peer->Ask("retrycount 0"), "ok");
    TDataTable* table = Open("CUSTOMER");
    directory->StartTransaction(false);
    // With 10 records this is 11, the first number past the end of the table. Records 12 and 13
    // below are new places too, while 3 is an existing record.
    const std::uint32_t fresh = table->GetPhysicalRecordCount() + 1;
    table->LockRecord(fresh);  // without the write lock: a byte of its own
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), RecordBase - fresh, 1)), "locked");
    table->LockWrite();
    for (std::uint32_t n : {fresh + 1, fresh + 2, 3u}) {
        table->LockRecord(n);
        table->UnlockRecord(n);
        // All three count as locked for this session, whether or not a byte was taken, because
        // their unlocks are deferred.
        EXPECT_TRUE(table->IsRecordLocked(n)) << n;
    }
    // Two bytes from RecordBase - 13, those of records 13 and 12: both free. Record 3 exists
    // already, so it takes its byte even under the write lock.
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), RecordBase - fresh - 2, 2)), "free");
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), RecordBase - 3, 1)), "locked");
    // The peer fails with 10249, the code of a refused write, and not with 10258 for a locked
    // record: it is stopped by the write lock before any record byte matters.
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(fresh + 1)), "err 10249");
    // An interval commit gives them back; the one still held gets its byte.
    directory->CommitTransaction(false, false, false);
    EXPECT_FALSE(table->IsRecordLocked(fresh + 1));
    EXPECT_TRUE(table->IsRecordLocked(fresh));
    // The code is now 10258, so the write lock is gone and the record's own byte does the
    // refusing. That byte has to be in place once the write lock no longer protects the record.
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(fresh)), "err 10258");
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 3"), "ok");
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 3"), "ok");
    table->LockWrite();
    table->LockRecord(fresh + 5);  // held on past the commit: it takes its byte then
    directory->CommitTransaction(true, false, false);
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER " + std::to_string(fresh + 5)), "err 10258");
    table->UnlockRecord(fresh + 5);
    table->UnlockRecord(fresh);
    Close(table);
    ExpectNothingHeld(*peer, "CUSTOMER");
}

TEST_F(TableTransactions, StartThatFailsOnTheSecondTableLeavesNothing)
{
    auto peer = StartPeer(folder.Path(), "PLAIN");
    TDataTable* first = Open("CUSTOMER");
    TDataTable* second = Open("PLAIN");
    // The peer's write lock makes the start fail on PLAIN while CUSTOMER could be locked. Whatever
    // was already taken on CUSTOMER must be given back.
    EXPECT_EQ(peer->Ask("lockwrite PLAIN"), "ok");
    SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    EXPECT_EQ(RaisedCode([&] { directory->StartTransaction(false); }), VELLUM_LOCKTIMEOUT);
    EXPECT_FALSE(directory->InTransaction());
    // Both tables are checked, since the one that could be locked is as likely to keep something
    // as the one that failed.
    for (TDataTable* t : {first, second}) {
        EXPECT_FALSE(t->InTransaction()) << t->TableName().View();
        EXPECT_FALSE(t->HoldsTransactionLock()) << t->TableName().View();
        EXPECT_FALSE(t->HoldsWriteLock()) << t->TableName().View();
    }
    ExpectNothingHeld(*peer, "CUSTOMER");
    // CUSTOMER is probed while the failure's cause still stands; PLAIN can be probed for leftovers
    // only after the peer releases its own lock.
    EXPECT_EQ(peer->Ask("unlockwrite PLAIN"), "ok");
    ExpectNothingHeld(*peer, "PLAIN");
    Close(second);
    Close(first);
}

TEST_F(TableTransactions, FailedCommitFreesEveryLockAndNeverLandsLater)
{
    auto peer = StartPeer(folder.Path(), "PLAIN");
    TDataTable* customer = Open("CUSTOMER");
    TDataTable* plain = Open("PLAIN");
    const auto customerBefore = Hashes("CUSTOMER");
    const auto plainBefore = Hashes("PLAIN");
    directory->StartTransaction(false);
    WriteCount(*customer, 3, 333);
    WriteCount(*plain, 3, 333);
    // Adds a deferred unlock, to show that a failed commit carries out such unlocks as well.
    customer->LockRecord(5);
    customer->UnlockRead();
    customer->UnlockRecord(5);

    // Tables commit last to first: PLAIN is written, then CUSTOMER's first write fails and
    // PLAIN is taken back too.
    platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, 1, 112, "CUSTOMER.DAT");
    EXPECT_NE(RaisedCode([&] { directory->CommitTransaction(true, false, false); }), 0);
    // Cleared at once, so that the flushes and writes below really could reach the disk if
    // anything were left to write.
    platform::win::FileFaults::Clear();

    EXPECT_FALSE(directory->InTransaction());
    for (TDataTable* t : {customer, plain}) {
        EXPECT_FALSE(t->InTransaction());
        EXPECT_FALSE(t->HoldsTransactionLock());
        EXPECT_FALSE(t->HoldsWriteLock());
    }
    EXPECT_FALSE(customer->IsRecordLocked(5));
    ExpectNothingHeld(*peer, "CUSTOMER");
    ExpectNothingHeld(*peer, "PLAIN");
    EXPECT_EQ(Hashes("PLAIN"), plainBefore);
    EXPECT_EQ(Hashes("CUSTOMER"), customerBefore);
    // The cached records must be back at their old values too, or a later flush would write the
    // failed change.
    EXPECT_EQ(ReadCount(*customer, 3), 3);
    EXPECT_EQ(ReadCount(*plain, 3), 3);

    // Nothing of it reaches the disk later: not with further flushes, not at the close.
    customer->FlushBuffers(true, false, false, false, true);
    // A real write to PLAIN outside any transaction. It must carry record 4 alone: the peer later
    // reads 444 there, but still 3 in record 3.
    WriteCount(*plain, 4, 444);
    Close(customer);
    Close(plain);
    EXPECT_EQ(Hashes("CUSTOMER"), customerBefore);
    EXPECT_EQ(peer->Ask("read PLAIN 3"), "ok 3");
    EXPECT_EQ(peer->Ask("read PLAIN 4"), "ok 444");
}

// A commit over two tables (records changed and appended, a BLOB file beside) whose n-th
// write fails, for every n, once and from there on: the error reaches the caller and every
// file is as before the commit, at once where the write-back of the previous images could
// write, else once the disk has room again and the table is flushed or closed.
TEST_F(TableTransactions, CommitWhoseAnyWriteFailsLeavesEveryFileAsBefore)
{
    using platform::win::FileFaults;
    using platform::win::TFileOperation;
    const std::vector<std::string> names{"CUSTOMER.DAT", "CUSTOMER.IDX", "CUSTOMER.BLB", "PLAIN.DAT", "PLAIN.IDX"};
    std::vector<std::vector<std::uint8_t>> before;
    for (const std::string& name : names) before.push_back(FileBytes(File(name)));
    // Returns the name of the first file that differs, or an empty string, so a failed expectation
    // names the file.
    auto same = [&] {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (FileBytes(File(names[i])) != before[i]) return names[i] + " differs";
        return std::string();
    };
    // One full run from open to close. With nth 0 nothing fails and the writes are counted;
    // otherwise the nth write of the commit fails, once or from there on. Faults are set after the
    // changes are made, so just the commit is affected.
    auto commit = [&](int nth, bool persistent) {
        TDataTable* customer = Open("CUSTOMER");
        TDataTable* plain = Open("PLAIN");
        directory->StartTransaction(false);
        for (std::uint32_t n : {2u, 5u, 9u}) WriteCount(*customer, n, 500 + static_cast<std::int32_t>(n));
        WriteCount(*plain, 3, 333);
        AppendRecords(*customer, 4);
        AppendRecords(*plain, 40);
        if (nth == 0) FileFaults::Count({TFileOperation::Write});
        else FileFaults::Arm(TFileOperation::Write, nth, 112, {}, persistent ? -1 : 1);
        const int code = RaisedCode([&] { directory->CommitTransaction(true, false, false); });
        const int writes = FileFaults::Calls(TFileOperation::Write);
        FileFaults::Clear();
        if (nth > 0) {
            const std::string where = std::to_string(nth) + (persistent ? " on" : " once");
            EXPECT_EQ(code, VELLUM_WRITEERR) << where;
            EXPECT_FALSE(directory->InTransaction()) << where;
            // With a lasting fault the old images cannot be written back either, so the files are
            // compared after the close instead. The values read through the tables must be the old
            // ones in both cases.
            if (!persistent) {
                EXPECT_EQ(same(), "") << where;
            }
            EXPECT_EQ(ReadCount(*customer, 2), 2) << where;
            EXPECT_EQ(customer->GetPhysicalRecordCount(), 10u) << where;
            EXPECT_EQ(plain->GetPhysicalRecordCount(), 10u) << where;
        }
        // The fault is cleared by now, so closing is the last chance to finish putting the old
        // contents back.
        Close(plain);
        Close(customer);
        if (nth > 0) {
            EXPECT_EQ(same(), "") << nth << (persistent ? " on" : " once");
        }
        return writes;
    };
    // The trial run commits for real and tells how many writes there are to fail. The files must
    // differ afterwards, or the later comparisons would prove nothing.
    const int writes = commit(0, false);
    ASSERT_GT(writes, 5);
    EXPECT_NE(same(), "");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Undoes the trial run. Truncating matters because the appended records made files longer
        // than the saved bytes.
        std::ofstream out(File(names[i]), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(before[i].data()), static_cast<std::streamsize>(before[i].size()));
    }
    // No restoring is needed between runs: each failed commit must leave the starting state for
    // the next, so every run meets the same sequence of writes.
    for (bool persistent : {false, true})
        for (int nth = 1; nth <= writes; ++nth) commit(nth, persistent);
}

// A commit whose changed records spread over more of the data file than one write takes
// (every 10th record of some 3 MB): it is written in several pieces, and a failure at any of
// them leaves the file as before the commit.
TEST_F(TableTransactions, CommitOfARunWrittenInPiecesTakesBackEveryPieceOnAFailure)
{
    using platform::win::FileFaults;
    using platform::win::TFileOperation;
    // Both cache limits are set far above the table's size of some 3 MB.
    session->DataCacheBytes = 64u << 20;
    session->DataCacheRecordLimit = 200000;
    CreateCustomerTable(*directory, "WIDE", 1);
    TDataTable* wide = Open("WIDE");
    // For a record size of 48, for example, 3145728 / 48 gives 65536 records. One exists from the
    // creation, so one fewer is appended.
    const std::uint32_t records = (3u << 20) / wide->GetRecordSize();
    wide->LockWrite();
    AppendRecords(*wide, records - 1);
    wide->FlushBuffers(false, false, false, false, false);
    wide->UnlockWrite();
    Close(wide);
    const std::vector<std::uint8_t> before = FileBytes(File("WIDE.DAT"));
    ASSERT_GT(before.size(), 3u << 20);
    auto commit = [&](int nth) {
        TDataTable* table = Open("WIDE");
        directory->StartTransaction(false);
        table->LockWrite();
        // Changes records 5, 15, 25 and so on under a single write lock. The gaps spread the
        // changes over the whole file, and record 15, checked below, is among them.
        for (std::uint32_t n = 5; n <= records; n += 10) SetCount(*table, n, 7);
        table->FlushBuffers(false, false, false, false, false);
        table->UnlockWrite();
        // Counting and failing are both limited to the data file, so nth numbers the pieces of
        // that file alone.
        if (nth == 0) FileFaults::Count({TFileOperation::Write}, "WIDE.DAT");
        else FileFaults::Arm(TFileOperation::Write, nth, 112, "WIDE.DAT");
        const int code = RaisedCode([&] { directory->CommitTransaction(true, false, false); });
        const int writes = FileFaults::Calls(TFileOperation::Write);
        FileFaults::Clear();
        if (nth > 0) {
            EXPECT_EQ(code, VELLUM_WRITEERR) << nth;
            EXPECT_TRUE(FileBytes(File("WIDE.DAT")) == before) << nth;
            EXPECT_EQ(ReadCount(*table, 15), 15) << nth;
        }
        Close(table);
        return writes;
    };
    const int writes = commit(0);
    EXPECT_FALSE(FileBytes(File("WIDE.DAT")) == before);
    // At least three writes are needed for a failure at a first, a middle and a last piece.
    ASSERT_GE(writes, 3);
    {
        // The inner scope closes the stream, so the restored bytes are in the file before the next
        // run opens the table.
        std::ofstream out(File("WIDE.DAT"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
    }
    for (int nth = 1; nth <= writes; ++nth) commit(nth);
}

TEST_F(TableTransactions, LastCursorClosedInsideATransactionKeepsTheFilesUntilTheCommit)
{
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    TDataTable* table = Open("CUSTOMER");
    directory->StartTransaction(false);
    WriteCount(*table, 2, 222);
    Close(table);
    // The pointer stays valid after the close: the transaction keeps the table open with an open
    // count of 0, along with its semaphore lock.
    ASSERT_EQ(directory->FindTable("CUSTOMER", false), table);
    EXPECT_TRUE(table->IsOpened());
    EXPECT_EQ(table->GetOpenCount(), 0);
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), SemaphoreOffset, 1)), "locked");
    // A transaction keeps the table: it cannot be deleted or renamed meanwhile.
    EXPECT_EQ(directory->DeleteTable("CUSTOMER", false), -VELLUM_OSEACCES);
    // Both calls report failure as a negative error code instead of raising an exception.
    EXPECT_EQ(directory->RenameTable("CUSTOMER", "OTHER", false, false), -VELLUM_OSEACCES);
    // With no cursor left, the commit also closes the table and drops it from the directory, so
    // the pointer is not used from here on. The peer opens the table afterwards and finds 222.
    directory->CommitTransaction(true, false, false);
    EXPECT_EQ(directory->FindTable("CUSTOMER", false), nullptr);
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), SemaphoreOffset, 1)), "free");
    EXPECT_EQ(peer->Ask("open " + folder.Path() + " CUSTOMER"), "ok");
    EXPECT_EQ(peer->Ask("read CUSTOMER 2"), "ok 222");
}

TEST_F(TableTransactions, ExclusiveTableRollsBackWithoutLocking)
{
    TDataTable* table = Open("CUSTOMER", true);
    const auto before = Hashes("CUSTOMER");
    directory->StartTransaction(false);
    EXPECT_TRUE(table->HoldsTransactionLock());
    // Changed without a write lock, as the table is open exclusively. The transaction must still
    // be able to take the change back.
    SetCount(*table, 2, 900);
    directory->RollbackTransaction(false);
    EXPECT_EQ(ReadCount(*table, 2), 2);
    Close(table);
    EXPECT_EQ(Hashes("CUSTOMER"), before);
}

}  // namespace
}  // namespace tabletest
