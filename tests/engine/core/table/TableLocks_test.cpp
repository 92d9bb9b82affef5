// Table and record locks (Part 3.106): the byte places as a second process sees them, and
// readers and writers across processes and across sessions of one process.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/engine/core/table/TableFixture.h"

namespace tabletest {
namespace {

using namespace std::chrono_literals;

// Two tables cover both layouts: CUSTOMER has a .BLB file, so a read or write lock on it spans two
// files, while PLAIN, made with the flag off, takes a read slot on .IDX alone.
class TableLocks : public TableTest {
protected:
    void SetUp() override
    {
        // Must run first: the base call opens the directory that the two creations dereference,
        // and the pointer is null until then.
        TableTest::SetUp();
        CreateCustomerTable(*directory, "CUSTOMER", 10, true);
        CreateCustomerTable(*directory, "PLAIN", 10, false);
    }
};

// A byte range to query in one file of CUSTOMER, and whether it must be locked while the case
// holds its lock. After the close Locked is ignored and the same range must be free.
struct TProbe {
    std::string Extension;
    std::int64_t Offset;
    std::int64_t Length;
    bool Locked;
};

// Take runs on a table freshly opened with Exclusive, and its locks must still be held when it
// returns, since the probes follow it.
struct TPlaceCase {
    const char* Name;
    bool Exclusive;
    std::function<void(TDataTable&)> Take;
    std::vector<TProbe> Probes;
};

TEST_F(TableLocks, BytePlacesAsTheOtherProcessSeesThem)
{
    // Read slots are drawn from the injected random source: .IDX gets 777, .BLB 778.
    int draws = 0;
    platform::win::SetRandomFunction([&draws](std::int32_t) { return 777 + draws++; });
    // Slot s lies at SlotBase - s, and the write range runs from RangeOffset up to, but not
    // including, RangeOffset + 65536 = 0xFFFFFFFF. Slot 1 is thus its last byte, 0xFFFFFFFE, and
    // slot 65536 its first, 0xFFFEFFFF: a writer's range meets every reader's slot from 1 to
    // 65536. Record n lies at RecordBase - n in .DAT, so record 5 is 0xFFFFFFF9.
    const std::vector<TPlaceCase> cases{
        {"record 5 takes its byte, both neighbours free", false, [](TDataTable& t) { t.LockRecord(5); },
         {{".DAT", RecordBase - 5, 1, true},
          {".DAT", RecordBase - 4, 1, false},
          {".DAT", RecordBase - 6, 1, false},
          {".DAT", SemaphoreOffset, 1, false}}},
        {"record 1 sits right below the semaphore", false, [](TDataTable& t) { t.LockRecord(1); },
         {{".DAT", RecordBase - 1, 1, true}, {".DAT", SemaphoreOffset, 1, false}, {".DAT", RecordBase - 2, 1, false}}},
        {"read slot on .IDX and .BLB", false, [](TDataTable& t) { t.LockRead(); },
         {{".IDX", SlotBase - 777, 1, true},
          {".IDX", SlotBase - 776, 1, false},
          {".IDX", SlotBase - 778, 1, false},
          {".BLB", SlotBase - 778, 1, true},
          {".BLB", SlotBase - 777, 1, false},
          {".DAT", SemaphoreOffset, 1, false}}},
        {"write lock: semaphore and both ranges", false, [](TDataTable& t) { t.LockWrite(); },
         {{".DAT", SemaphoreOffset, 1, true},
          {".DAT", RecordBase - 1, 1, false},
          {".IDX", RangeOffset, RangeLength, true},
          {".IDX", RangeOffset, 1, true},
          {".IDX", RangeOffset + RangeLength - 1, 1, true},
          {".IDX", RangeOffset - 1, 1, false},
          {".IDX", RangeOffset + RangeLength, 1, false},
          {".BLB", RangeOffset, RangeLength, true},
          {".BLB", RangeOffset - 1, 1, false}}},
        {"transaction lock is the semaphore", false, [](TDataTable& t) { t.StartTransaction(); },
         {{".DAT", SemaphoreOffset, 1, true}, {".IDX", RangeOffset, RangeLength, false}}},
        {"an exclusive table locks nothing", true,
         [](TDataTable& t) {
             // On an exclusive table the lock calls return false without raising, and the probes
             // below show that they leave no byte locked.
             EXPECT_FALSE(t.LockRead());
             EXPECT_FALSE(t.LockWrite());
             EXPECT_FALSE(t.LockRecord(5));
             t.StartTransaction();
         },
         {{".DAT", SemaphoreOffset, 1, false},
          {".DAT", RecordBase - 5, 1, false},
          {".IDX", RangeOffset, RangeLength, false},
          {".BLB", RangeOffset, RangeLength, false}}},
    };
    // This peer opens no table, so it holds no locks of its own that could colour the answers.
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    for (const TPlaceCase& c : cases) {
        // Each case starts again at slot 777; without the reset, slots drawn by an earlier case
        // would shift the offsets the probes expect.
        draws = 0;
        TDataTable* table = Open("CUSTOMER", c.Exclusive);
        ASSERT_NE(table, nullptr);
        c.Take(*table);
        for (const TProbe& p : c.Probes) {
            // The peer reads the path up to the next blank, so the temporary folder's path must
            // not contain one.
            EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER" + p.Extension), p.Offset, p.Length)),
                      p.Locked ? "locked" : "free")
                << c.Name << ": " << p.Extension << " at " << p.Offset << " length " << p.Length;
        }
        // A transaction begun by Take on the table itself is ended through the directory, and
        // before the close, so that the table is closed with none pending.
        if (table->InTransaction()) directory->RollbackTransaction(false);
        Close(table);
        // The close gives every byte back.
        for (const TProbe& p : c.Probes)
            EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER" + p.Extension), p.Offset, p.Length)), "free") << c.Name;
    }
}

// Readers take single bytes at different slots and so coexist; the writer needs the whole range
// and has to wait until the last slot in it is free.
TEST_F(TableLocks, TwoReadersAtOnceAndAWriterWaitsForBoth)
{
    auto first = StartPeer(folder.Path());
    auto second = StartPeer(folder.Path());
    EXPECT_EQ(first->Ask("lockread CUSTOMER").substr(0, 2), "ok");
    EXPECT_EQ(second->Ask("lockread CUSTOMER").substr(0, 2), "ok");

    TDataTable* table = Open("CUSTOMER");
    std::atomic<bool> done{false};
    // -1 means the call has not returned yet; RaisedCode gives 0 when nothing was raised.
    std::atomic<int> code{-1};
    // LockWrite blocks its caller, so it runs on a thread of its own while this one commands the
    // peers. The fixture's retry cap (about 6 s) leaves ample room for the two 300 ms waits. The
    // table is not touched here again until the join.
    std::thread writer([&] {
        code = RaisedCode([&] { table->LockWrite(); });
        done = true;
    });
    // A slow machine cannot make this check fail: with a reader's slot still held, the writer has
    // no way to finish early.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(first->Ask("unlockread CUSTOMER"), "ok");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(second->Ask("unlockread CUSTOMER"), "ok");
    writer.join();
    EXPECT_EQ(code.load(), 0);
    EXPECT_TRUE(table->HoldsWriteLock());
    // While the writer holds the range no reader gets in.
    EXPECT_EQ(first->Ask("retry 3 1"), "ok");
    // The retry cap just sent applies inside the peer process, so its refusal comes quickly and
    // this process keeps its own policy.
    EXPECT_EQ(first->Ask("lockread CUSTOMER"), "err 10249");
    table->UnlockWrite();
    EXPECT_EQ(first->Ask("lockread CUSTOMER").substr(0, 2), "ok");
    Close(table);
}

TEST_F(TableLocks, ShortRetryWriterGetsTimeoutAndHoldsNothing)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("lockread CUSTOMER").substr(0, 2), "ok");
    // Four tries with a short pause, so the blocked write lock gives up quickly instead of using
    // the fixture's 2000 tries.
    SetLockRetryPolicy(CappedLockRetryPolicy(4, 1));
    TDataTable* table = Open("CUSTOMER");
    EXPECT_EQ(RaisedCode([&] { table->LockWrite(); }), VELLUM_LOCKTIMEOUT);
    EXPECT_FALSE(table->HoldsWriteLock());
    // The semaphore taken before the .IDX range failed was given back.
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), SemaphoreOffset, 1)), "free");
    EXPECT_EQ(peer->Ask("unlockread CUSTOMER"), "ok");
    // With a single try the peer's write lock succeeds only if the failed writer left nothing
    // behind, even for a moment.
    EXPECT_EQ(peer->Ask("retry 1 0"), "ok");
    EXPECT_EQ(peer->Ask("lockwrite CUSTOMER"), "ok");
    EXPECT_EQ(peer->Ask("unlockwrite CUSTOMER"), "ok");

    // A read lock whose .BLB part fails gives back its .IDX slot.
    EXPECT_EQ(peer->Ask("lockwrite CUSTOMER"), "ok");
    EXPECT_EQ(RaisedCode([&] { table->LockRead(); }), VELLUM_LOCKTIMEOUT);
    EXPECT_FALSE(table->OperationReadLock().Held);
    EXPECT_EQ(peer->Ask("unlockwrite CUSTOMER"), "ok");
    Close(table);
}

TEST_F(TableLocks, ReadLockWhoseBlobPartFailsGivesBackItsIndexSlot)
{
    // The peer holds only the .BLB write range: the .IDX slot succeeds, the .BLB one fails.
    TDataTable* table = Open("CUSTOMER");
    // A different helper program, which locks raw ranges of one file; a table peer's write lock
    // would cover .IDX too and the failure would come earlier.
    auto raw = std::make_unique<filetest::PeerProcess>(filetest::PeerProgram());
    const std::string opened = raw->Ask("open " + File("CUSTOMER.BLB") + " shared");
    ASSERT_EQ(opened.substr(0, 2), "ok");
    // The reply is "ok " followed by the identifier that later commands use for the opened file.
    const std::string slot = opened.substr(3);
    EXPECT_EQ(raw->Ask("lock " + slot + " " + std::to_string(RangeOffset) + " " + std::to_string(RangeLength)), "ok");
    SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    // A fixed slot tells the probe below which .IDX byte must be free again. 4000 also lies inside
    // the locked .BLB range, so repeated draws cannot escape it.
    platform::win::SetRandomFunction([](std::int32_t) { return 4000; });
    EXPECT_EQ(RaisedCode([&] { table->LockRead(); }), VELLUM_LOCKTIMEOUT);
    EXPECT_FALSE(table->OperationReadLock().Held);
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), SlotBase - 4000, 1)), "free");
    // Likewise a write lock whose .BLB range fails gives back the .IDX range and the semaphore.
    EXPECT_EQ(RaisedCode([&] { table->LockWrite(); }), VELLUM_LOCKTIMEOUT);
    EXPECT_FALSE(table->HoldsWriteLock());
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), RangeOffset, RangeLength)), "free");
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), SemaphoreOffset, 1)), "free");
    Close(table);
}

// PLAIN is used because its read lock draws one slot per try, with no .BLB draw to mix into the
// recorded sequence.
TEST_F(TableLocks, ForcedSlotCollisionIsRetriedWithANewSlot)
{
    auto peer = StartPeer(folder.Path(), "PLAIN");
    EXPECT_EQ(peer->Ask("random 4242"), "ok");
    // The reply reads: nothing dropped, .IDX slot 4242, .BLB slot 0 as the table has no such file.
    EXPECT_EQ(peer->Ask("lockread PLAIN"), "ok 0 4242 0");
    std::vector<std::int32_t> drawn;
    platform::win::SetRandomFunction([&drawn](std::int32_t range) {
        EXPECT_EQ(range, 65536);
        // The first draw hits the peer's slot, later ones give 999. A retry that kept the old slot
        // would never get past the peer, which does not let go.
        drawn.push_back(drawn.empty() ? 4242 : 999);
        return drawn.back();
    });
    TDataTable* table = Open("PLAIN");
    table->LockRead();
    EXPECT_EQ(table->OperationReadLock().IndexSlot, 999);
    EXPECT_EQ(drawn, (std::vector<std::int32_t>{4242, 999}));
    table->UnlockRead();
    // A draw of 0 is slot 1.
    platform::win::SetRandomFunction([](std::int32_t) { return 0; });
    table->LockRead();
    // Slot 0 would be byte 0xFFFFFFFF, just past the end of the write range, where a writer would
    // not notice the reader.
    EXPECT_EQ(table->OperationReadLock().IndexSlot, 1);
    table->UnlockRead();
    Close(table);
}

TEST_F(TableLocks, KilledHolderFreesItsLocks)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("lockwrite CUSTOMER"), "ok");
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 4"), "ok");
    const std::string pid = peer->Ask("pid");
    // Guards the conversion below: without a proper reply there is no valid process number to
    // signal.
    ASSERT_EQ(pid.substr(0, 3), "ok ");
    ::kill(static_cast<pid_t>(std::stol(pid.substr(3))), SIGKILL);
    peer.reset();  // reaps the killed process

    TDataTable* table = Open("CUSTOMER");
    SetLockRetryPolicy(CappedLockRetryPolicy(300, 3));
    EXPECT_FALSE(table->LockWrite());
    table->UnlockWrite();
    // Record locks follow the session's retry count, not the file-lock policy set above. With 0
    // retries the lock must succeed at once, so no trace of the dead holder may remain.
    session->SetLockRetryCount(0);
    EXPECT_EQ(RaisedCode([&] { table->LockRecord(4); }), 0);
    table->UnlockRecord(4);
    // A successful LockRecord also leaves the operation read lock held; the caller gives it back
    // separately from the record.
    table->UnlockRead();
    Close(table);
}

TEST_F(TableLocks, RecordLockWithoutRetriesFailsAtOnce)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 3"), "ok");
    int sleeps = 0;
    // Counts pauses instead of sleeping, so a single wait would show.
    platform::win::SetSleepFunction([&sleeps](std::uint32_t) { ++sleeps; });
    session->SetLockRetryCount(0);
    TDataTable* table = Open("CUSTOMER");
    EXPECT_EQ(RaisedCode([&] { table->LockRecord(3); }), VELLUM_RECLOCKFAILED);
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(table->IsRecordLocked(3));
    // On failure LockRecord also gives back the read lock it took, so there is nothing for the
    // caller to undo.
    EXPECT_FALSE(table->OperationReadLock().Held);
    // The default 15 retries sleep LockWaitTime 15 times before 10258.
    session->SetLockRetryCount(15);
    session->SetLockWaitTime(7);
    std::vector<std::uint32_t> pauses;
    platform::win::SetSleepFunction([&pauses](std::uint32_t ms) { pauses.push_back(ms); });
    EXPECT_EQ(RaisedCode([&] { table->LockRecord(3); }), VELLUM_RECLOCKFAILED);
    // Fifteen pauses of 7 ms each, recorded and not slept.
    EXPECT_EQ(pauses, std::vector<std::uint32_t>(15, 7));
    // Record 0 is refused.
    EXPECT_EQ(RaisedCode([&] { table->LockRecord(0); }), VELLUM_RECLOCKFAILED);
    // A neighbour is free.
    EXPECT_EQ(RaisedCode([&] { table->LockRecord(2); }), 0);
    table->UnlockRecord(2);
    table->UnlockRead();
    Close(table);
}

TEST_F(TableLocks, RecordLockSucceedsWhenThePeerLetsGoDuringTheRetries)
{
    auto peer = StartPeer(folder.Path());
    EXPECT_EQ(peer->Ask("lockrecord CUSTOMER 3"), "ok");
    session->SetLockRetryCount(250);  // up to 5 s, for a loaded machine
    session->SetLockWaitTime(20);
    TDataTable* table = Open("CUSTOMER");
    std::atomic<int> code{-1};
    std::thread locker([&] { code = RaisedCode([&] { table->LockRecord(3); }); });
    std::this_thread::sleep_for(200ms);
    // Still -1, so the locker is inside its retries and has not failed early.
    EXPECT_EQ(code.load(), -1);
    EXPECT_EQ(peer->Ask("unlockrecord CUSTOMER 3"), "ok");
    locker.join();
    EXPECT_EQ(code.load(), 0);
    EXPECT_TRUE(table->IsRecordLocked(3));
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), RecordBase - 3, 1)), "locked");
    // Frees the record's byte at once, although the operation read lock stays held until
    // UnlockRead.
    table->UnlockRecord(3);
    EXPECT_FALSE(table->IsRecordLocked(3));
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.DAT"), RecordBase - 3, 1)), "free");
    // Unlocking a record this table does not hold is 10242.
    EXPECT_EQ(RaisedCode([&] { table->UnlockRecord(3); }), VELLUM_UNLOCKFAILED);
    table->UnlockRead();
    Close(table);
}

TEST_F(TableLocks, CursorLockBitmapIsSharedByTheCursorsOfOneTable)
{
    TDataTable* table = Open("CUSTOMER");
    TDataTable* same = Open("CUSTOMER");
    // One directory hands out the same table object for a name already open and counts the opens,
    // so two closes are needed at the end.
    ASSERT_EQ(table, same);
    EXPECT_EQ(table->GetOpenCount(), 2);
    table->LockRecord(3);
    // The mark is bookkeeping apart from the file lock: LockRecord does not set it here, and below
    // a record is marked without being locked.
    table->MarkCursorLock(3);
    // The cursor side (Part 3.118) answers 10258 at once from this mark, without a try.
    EXPECT_TRUE(same->IsCursorLocked(3));
    EXPECT_FALSE(same->IsCursorLocked(4));
    // Numbers far beyond the record count grow the bitmaps instead of being lost.
    table->MarkCursorLock(100000);
    EXPECT_TRUE(table->IsCursorLocked(100000));
    table->ClearCursorLock(100000);
    EXPECT_FALSE(table->IsCursorLocked(100000));
    table->ClearCursorLock(3);
    table->UnlockRecord(3);
    table->UnlockRead();
    Close(same);
    Close(table);
}

TEST_F(TableLocks, TwoSessionsOfOneProcessExcludeEachOtherThroughTheRangeTable)
{
    TDataSession other(false);
    TDataDirectory* otherDirectory = other.OpenDataDirectory("DB", folder.Path());
    TDataTable* mine = Open("CUSTOMER");
    TDataTable* theirs = Open("CUSTOMER", false, otherDirectory);
    ASSERT_NE(mine, theirs);
    EXPECT_EQ(&mine->GetDataFile() == &theirs->GetDataFile(), false);
    // Both tables sit on one underlying file object, so the refusals below must tell the two
    // holders apart by something finer than that object.
    EXPECT_EQ(mine->GetDataFile().FileObject(), theirs->GetDataFile().FileObject());

    mine->LockRecord(6);
    other.SetLockRetryCount(0);
    EXPECT_EQ(RaisedCode([&] { theirs->LockRecord(6); }), VELLUM_RECLOCKFAILED);
    EXPECT_EQ(RaisedCode([&] { theirs->LockRecord(7); }), 0);
    theirs->UnlockRecord(7);
    theirs->UnlockRead();
    // This policy holds for the whole process, unlike the retry count, which was set for the other
    // session alone.
    SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    // mine still holds its operation read slot: the other session's writer waits.
    EXPECT_EQ(RaisedCode([&] { theirs->LockWrite(); }), VELLUM_LOCKTIMEOUT);
    mine->UnlockRead();
    // Succeeds although mine still holds record 6: a write lock takes the semaphore and the
    // ranges, not the record bytes.
    EXPECT_EQ(RaisedCode([&] { theirs->LockWrite(); }), 0);
    theirs->UnlockWrite();
    mine->UnlockRecord(6);
    // A table goes back to the directory that opened it; Close would otherwise use the fixture's
    // own.
    Close(theirs, otherDirectory);
    Close(mine);
}

TEST_F(TableLocks, StatementAndOperationReadLocksExcludeEachOther)
{
    TDataTable* table = Open("CUSTOMER");
    table->LockTableRead();
    EXPECT_TRUE(table->StatementReadLock().Held);
    // While the statement lock is held, LockRead returns false and takes no second slot, so the
    // UnlockRead below has nothing to release.
    EXPECT_FALSE(table->LockRead());
    EXPECT_FALSE(table->OperationReadLock().Held);
    table->UnlockRead();  // nothing held: nothing happens
    EXPECT_TRUE(table->StatementReadLock().Held);
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    // The slot is random here, so it is read from the lock state, and kept in a local because the
    // table is closed before the last probe.
    const std::int32_t slot = table->StatementReadLock().IndexSlot;
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), SlotBase - slot, 1)), "locked");
    // Close releases the statement read lock as well.
    Close(table);
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), SlotBase - slot, 1)), "free");
}

}  // namespace
}  // namespace tabletest

namespace vellum {
// Reaches the lock bookkeeping of a table to make one release fail.
class TDataTableTestAccess {
public:
    // Returns a reference, so a slot written through it is the one the next UnlockRead tries to
    // release.
    static TReadLockState& OperationRead(TDataTable& table) { return table.operationRead_; }
};
}  // namespace vellum

namespace tabletest {
namespace {

TEST_F(TableLocks, UnlockReadTriesBothReleasesBeforeItRaises)
{
    TDataTable* table = Open("CUSTOMER");
    platform::win::SetRandomFunction([](std::int32_t) { return 321; });
    table->LockRead();
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), SlotBase - 321, 1)), "locked");
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.BLB"), SlotBase - 321, 1)), "locked");
    // The .BLB release is made to fail (a slot that is not held): the .IDX slot is given
    // back all the same, then 10242 is raised and the lock shows as not held.
    TDataTableTestAccess::OperationRead(*table).BlobSlot = 322;
    // The release now aims at .BLB slot 322 while 321 is the one locked, so that half fails and
    // the .IDX half must still be carried out.
    EXPECT_EQ(RaisedCode([&] { table->UnlockRead(); }), VELLUM_UNLOCKFAILED);
    EXPECT_FALSE(table->OperationReadLock().Held);
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.IDX"), SlotBase - 321, 1)), "free");
    // The stray .BLB slot goes with the close.
    Close(table);
    EXPECT_EQ(peer->Ask(ProbeCommand(File("CUSTOMER.BLB"), SlotBase - 321, 1)), "free");
}

}  // namespace
}  // namespace tabletest
