// Sharing between processes: a second process (the helper, started with exec) holds files
// and locks on command while this process tries to open, lock, create, rename and delete.

#include <gtest/gtest.h>

#include "engine/storage/files/FileHandler.h"
#include "engine/storage/files/FileList.h"
#include "platform/win/FileApi.h"
#include "tests/engine/storage/files/FileHandlerFixture.h"
#include "tests/support/FileTestSupport.h"

namespace {

using namespace vellum;
using filetest::RaisedCode;

// This is 296 below 2^32 (4294967296) and above the signed 32-bit maximum of 2147483647, so
// offsets must travel as 64-bit values. It also lies far past the end of the 100-byte file that
// gets locked.
constexpr std::int64_t kNear4GB = 4294967000LL;

// Each test gets its own peer process, so the helper's slot numbers start at 0 again. The helper
// adds a slot for a successful open only, and closing one does not free its number: the second
// open that succeeds is "ok 1" even after "close 0".
class FileSharingTest : public filetest::FileHandlerFixture {
protected:
    filetest::PeerProcess peer{filetest::PeerProgram()};
};

TEST_F(FileSharingTest, ExclusiveAgainstSharedBothWays)
{
    const std::string path = Make("SYSTEM.DAT", std::string(100, 's'));
    ASSERT_EQ(peer.Ask("open " + path + " shared"), "ok 0");
    // The shared open in the other process must refuse an exclusive one here, while the shared
    // open below still succeeds, and with write access.
    EXPECT_EQ(RaisedCode([&] { Handler(path, true)->Open(); }), VELLUM_OSEACCES);
    auto shared = Handler(path);
    EXPECT_EQ(RaisedCode([&] { shared->Open(); }), 0);
    EXPECT_FALSE(shared->ReadOnly());
    shared->Close();
    ASSERT_EQ(peer.Ask("close 0"), "ok");

    ASSERT_EQ(peer.Ask("open " + path + " exclusive"), "ok 1");
    EXPECT_EQ(RaisedCode([&] { Handler(path)->Open(); }), VELLUM_OSEACCES);
    EXPECT_EQ(RaisedCode([&] { Handler(path, true)->Open(); }), VELLUM_OSEACCES);
    ASSERT_EQ(peer.Ask("close 1"), "ok");
    EXPECT_EQ(RaisedCode([&] { Handler(path, true)->Open(); }), 0);

    // And the reverse: this process holds it exclusively.
    auto mine = Handler(path, true);
    mine->Open();
    // The helper prints the ErrorCode of the exception it caught as a decimal number, so the
    // expected code is spelled out here.
    EXPECT_EQ(peer.Ask("open " + path + " shared"), "err 11013");
}

TEST_F(FileSharingTest, ExclusiveOpenOfAReadOnlyFileKeepsOthersOut)
{
    const std::string path = Make("SYSTEM.DAT", "read only");
    ::chmod(path.c_str(), 0444);
    ASSERT_EQ(peer.Ask("open " + path + " exclusive"), "ok 0");
    EXPECT_EQ(RaisedCode([&] { Handler(path)->Open(); }), VELLUM_OSEACCES);
    EXPECT_EQ(RaisedCode([&] { Handler(path, true)->Open(); }), VELLUM_OSEACCES);
    ASSERT_EQ(peer.Ask("close 0"), "ok");
    auto h = Handler(path);
    h->Open();
    // The handler did not ask for read-only access; the open succeeds on the 0444 file and reports
    // what it got.
    EXPECT_TRUE(h->ReadOnly());
    EXPECT_EQ(peer.Ask("open " + path + " exclusive"), "err 11013");
    // The refused exclusive open just before took no slot, so this one is 1.
    EXPECT_EQ(peer.Ask("open " + path + " shared"), "ok 1");
}

TEST_F(FileSharingTest, LockNear4GBConflictsAcrossProcesses)
{
    const std::string path = Make("TABLE.DAT", std::string(100, 't'));
    ASSERT_EQ(peer.Ask("open " + path + " shared"), "ok 0");
    ASSERT_EQ(peer.Ask("lock 0 " + std::to_string(kNear4GB) + " 1"), "ok");

    auto h = Handler(path);
    h->Open();
    EXPECT_FALSE(h->LockRegion(true, kNear4GB, 1));
    // Covers kNear4GB - 10 to kNear4GB + 9, which includes the one byte the peer holds. The next
    // lock starts right after that byte and must succeed.
    EXPECT_FALSE(h->LockRegion(true, kNear4GB - 10, 20));
    EXPECT_TRUE(h->LockRegion(true, kNear4GB + 1, 1));
    EXPECT_EQ(peer.Ask("lock 0 " + std::to_string(kNear4GB + 1) + " 1"), "refused");

    // Closing another descriptor of the same file, in either process, keeps the locks.
    EXPECT_EQ(peer.Ask("probe " + path), "ok");
    namespace pw = platform::win;
    // Opened directly rather than through a handler, to get a second descriptor in this process.
    // Classic POSIX record locks vanish when a process closes any descriptor of the file, so a
    // lock built on those alone would be lost here. The peer's lock is then tested from this side
    // and this process's lock from the peer.
    pw::HANDLE other = pw::CreateFile(path, pw::GENERIC_READ, pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                                      pw::OPEN_EXISTING, 0);
    ASSERT_NE(other, pw::INVALID_HANDLE_VALUE);
    pw::CloseHandle(other);
    EXPECT_FALSE(h->LockRegion(true, kNear4GB, 1));
    EXPECT_EQ(peer.Ask("lock 0 " + std::to_string(kNear4GB + 1) + " 1"), "refused");

    // The holder's locks are gone when it exits.
    peer.Exit();
    // The helper's exit command ends through std::_Exit without closing its handlers, so the lock
    // can only have gone with the process itself.
    EXPECT_TRUE(h->LockRegion(true, kNear4GB, 1));
    // Locking bytes past the end must not make the file longer.
    EXPECT_EQ(filetest::ReadBytes(path), std::string(100, 't'));
}

TEST_F(FileSharingTest, FileHeldElsewhereIsNeitherEmptiedRenamedNorDeleted)
{
    const std::string path = Make("HELD.DAT", "precious bytes");
    ASSERT_EQ(peer.Ask("open " + path + " shared"), "ok 0");
    // Creating over an existing file empties it, so the refusal has to come before any byte is
    // cut; the contents are compared below.
    EXPECT_EQ(RaisedCode([&] { Handler(path)->CreateFile(); }), VELLUM_OSEACCES);
    EXPECT_EQ(RaisedCode([&] { Handler(path)->RenameFile(folder / "MOVED.DAT"); }), VELLUM_OSEACCES);
    EXPECT_EQ(RaisedCode([&] { Handler(path)->DeleteFile(); }), VELLUM_OSEACCES);
    EXPECT_EQ(filetest::ReadBytes(path), "precious bytes");
    EXPECT_FALSE(std::filesystem::exists(folder / "MOVED.DAT"));
    // None of the three refused calls may leave an entry behind in this process's registry. The
    // peer's open is counted in its own process.
    EXPECT_EQ(GetFileList().Count(), 0u);

    // Once the other process lets go, all three work.
    ASSERT_EQ(peer.Ask("close 0"), "ok");
    auto h = Handler(path);
    // The handler takes on the new name with the rename: the create that follows empties
    // MOVED.DAT, and the delete removes it.
    h->RenameFile(folder / "MOVED.DAT");
    h->CreateFile();
    h->Close();
    EXPECT_EQ(filetest::ReadBytes(folder / "MOVED.DAT"), "");
    h->DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(folder / "MOVED.DAT"));
}

TEST_F(FileSharingTest, MoveNeverReplacesTarget)
{
    const std::string from = Make("FROM.DAT", "from");
    const std::string to = Make("TO.DAT", "to");
    // The refusal is "already exists" (183), which the engine reports as an unknown OS error.
    auto refusedCode = [&](const std::string& target) {
        try {
            Handler(from)->RenameFile(target);
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.OSErrorCode, 183) << target;
            return static_cast<int>(e.ErrorCode);
        }
        // No exception gives 0, which fails the caller's comparison if a rename goes through.
        return 0;
    };
    ASSERT_EQ(peer.Ask("open " + to + " shared"), "ok 0");
    EXPECT_EQ(refusedCode(to), VELLUM_OSUNKNOWN);
    ASSERT_EQ(peer.Ask("close 0"), "ok");
    // The answer is the same with the target closed, so it is the target's existence that refuses
    // the move and not the peer's open.
    EXPECT_EQ(refusedCode(to), VELLUM_OSUNKNOWN);
    EXPECT_EQ(filetest::ReadBytes(to), "to");
    EXPECT_EQ(filetest::ReadBytes(from), "from");
    // A target spelled in another case is the same name.
    EXPECT_EQ(refusedCode(folder / "to.dat"), VELLUM_OSUNKNOWN);
    EXPECT_EQ(filetest::ReadBytes(to), "to");
    EXPECT_EQ(filetest::ReadBytes(from), "from");
}

}  // namespace
