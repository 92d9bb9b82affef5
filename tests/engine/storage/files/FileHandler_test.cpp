// TFileHandler over disk files inside one process: the registry's sharing rules, one OS
// descriptor per file, reads and writes at positions, the read-only attribute and temporary
// files.

#include "engine/storage/files/FileHandler.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "engine/storage/files/FileList.h"
#include "engine/storage/files/PhysicalFile.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/engine/storage/files/FileHandlerFixture.h"
#include "tests/support/FileTestSupport.h"

namespace {

using namespace vellum;
using filetest::RaisedCode;

int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

using FileHandlerTest = filetest::FileHandlerFixture;

TEST_F(FileHandlerTest, SharingTableInsideTheProcess)
{
    const std::string path = Make("SHARED.DAT", std::string(300, 'x'));
    const int descriptorsBefore = OpenDescriptorCount();

    auto a = Handler(path);
    auto b = Handler(path);
    a->Open();
    b->Open();
    // One file object and one OS descriptor for both opens.
    EXPECT_EQ(a->FileObject(), b->FileObject());
    EXPECT_NE(a->OpenId(), b->OpenId());
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore + 1);
    EXPECT_EQ(GetFileList().Count(), 1u);

    struct Case {
        const char* what;
        std::function<void()> call;
        int code;
    };
    const std::vector<Case> refused = {
        {"exclusive open of a shared file", [&] { Handler(path, true)->Open(); }, VELLUM_OSEACCES},
        {"create of a file in use", [&] { Handler(path)->CreateFile(); }, VELLUM_OSEACCES},
        {"rename of a file in use", [&] { Handler(path)->RenameFile(folder / "OTHER.DAT"); }, VELLUM_OSEACCES},
        {"delete of a file in use", [&] { Handler(path)->DeleteFile(); }, VELLUM_OSEACCES},
    };
    for (const Case& c : refused) EXPECT_EQ(RaisedCode(c.call), c.code) << c.what;
    EXPECT_EQ(filetest::ReadBytes(path), std::string(300, 'x'));

    a->Close();
    EXPECT_EQ(GetFileList().Count(), 1u);
    b->Close();
    // Unregistered and the descriptor closed at the last close.
    EXPECT_EQ(GetFileList().Count(), 0u);
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST_F(FileHandlerTest, ExclusiveOpenRefusesEveryOtherOpen)
{
    const std::string path = Make("EXCL.DAT", "abc");
    auto owner = Handler(path, true);
    owner->Open();
    EXPECT_EQ(RaisedCode([&] { Handler(path)->Open(); }), VELLUM_OSEACCES);
    EXPECT_EQ(RaisedCode([&] { Handler(path, true)->Open(); }), VELLUM_OSEACCES);
    // Names are compared trimmed, without regard to case, with "\" as a delimiter.
    std::string other = " " + path + " ";
    for (char& c : other) c = c == '/' ? '\\' : c;
    other.replace(other.size() - 9, 8, "excl.dat");
    EXPECT_EQ(RaisedCode([&] { Handler(other)->Open(); }), VELLUM_OSEACCES);
    owner->Close();
    auto shared = Handler(path);
    auto spelledOtherwise = Handler(other);
    shared->Open();
    spelledOtherwise->Open();
    EXPECT_EQ(shared->FileObject(), spelledOtherwise->FileObject());
}

TEST_F(FileHandlerTest, NamesResolveWithoutRegardToCase)
{
    Make("customer.dat", "stored");
    auto h = Handler(folder / "CUSTOMER.DAT");
    EXPECT_TRUE(h->FileExists());
    h->Open();
    char buffer[6];
    h->Read(buffer, 6);
    EXPECT_EQ(std::string(buffer, 6), "stored");
    h->Close();
    // A new file keeps the spelling it was given.
    auto created = Handler(folder / "NEW.DAT");
    created->CreateFile();
    created->Close();
    EXPECT_TRUE(std::filesystem::exists(folder / "NEW.DAT"));
    std::vector<std::string> names;
    GetFileList().ListFiles(false, ShortString(folder / "*.DAT"), names, true);
    EXPECT_EQ(names, (std::vector<std::string>{"NEW.DAT", "customer.dat"}));
}

TEST_F(FileHandlerTest, MissingFileAndErrorContext)
{
    auto h = Handler(folder / "MISSING.DAT");
    try {
        h->Open();
        FAIL() << "no error";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_OSENOENT);
        EXPECT_EQ(e.ErrorContext[CtxTable].View(), folder / "MISSING.DAT");
    }
    EXPECT_FALSE(h->IsOpen());
    EXPECT_EQ(GetFileList().Count(), 0u);
    // Without an open file object reads and writes fail, seeks answer 0.
    char byte = 0;
    EXPECT_EQ(RaisedCode([&] { h->Read(&byte, 1); }), VELLUM_READERR);
    EXPECT_EQ(RaisedCode([&] { h->Write(&byte, 1); }), VELLUM_WRITEERR);
    EXPECT_EQ(h->Seek(TSeekOrigin::End, 0), 0);
    EXPECT_FALSE(h->LockRegion(true, 0, 1));
    // A folder is not a file.
    EXPECT_FALSE(Handler(folder.Path())->FileExists());
    // A file written one second before 1970 exists all the same.
    const std::string old = Make("OLD1969.DAT", "old");
    const struct timespec times[2] = {{-1, 0}, {-1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    auto aged = Handler(old);
    EXPECT_TRUE(aged->FileExists());
    EXPECT_EQ(RaisedCode([&] { aged->Open(); }), 0);
}

// What an open answers for each way a file can stand: the code it raises, then whether it
// opened read-only and with the read-only attribute ("-" when it raised).
TEST_F(FileHandlerTest, OpenAnswersAsTheFileStands)
{
    namespace pw = platform::win;
    ::mkdir((folder / "FOLDER.DAT").c_str(), 0755);
    Make("customer.dat", "lower");
    Make("CUSTOMER.DAT", "upper");
    Make("Mixed.dat", "mixed");
    ::chmod(Make("RO.DAT", "ro").c_str(), 0444);
    Make("HELD.DAT", "held");
    Make("SHARED.DAT", "shared");
    ::chmod(Make("HELDRO.DAT", "held ro").c_str(), 0444);
    // Other workstations' opens: an exclusive one and a shared one.
    pw::HANDLE held = pw::CreateFile(folder / "HELD.DAT", pw::GENERIC_READ | pw::GENERIC_WRITE, pw::FILE_SHARE_NONE,
                                     pw::OPEN_EXISTING, 0);
    pw::HANDLE heldReadOnly =
        pw::CreateFile(folder / "HELDRO.DAT", pw::GENERIC_READ, pw::FILE_SHARE_NONE, pw::OPEN_EXISTING, 0);
    pw::HANDLE shared = pw::CreateFile(folder / "SHARED.DAT", pw::GENERIC_READ | pw::GENERIC_WRITE,
                                       pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE, pw::OPEN_EXISTING, 0);
    ASSERT_NE(held, pw::INVALID_HANDLE_VALUE);
    ASSERT_NE(heldReadOnly, pw::INVALID_HANDLE_VALUE);
    ASSERT_NE(shared, pw::INVALID_HANDLE_VALUE);
    struct TCase {
        std::string Name;
        bool Exclusive;
        std::string Answer;
        std::string Bytes;
    };
    const std::string missing = std::to_string(VELLUM_OSENOENT) + " -";
    const std::string refused = std::to_string(VELLUM_OSEACCES) + " -";
    const TCase cases[] = {
        {"MISSING.DAT", false, missing, ""},
        {"NOFOLDER/X.DAT", false, missing, ""},
        {"FOLDER.DAT", false, missing, ""},
        {"CUSTOMER.DAT", false, "0 rw", "upper"},
        {"customer.dat", false, "0 rw", "lower"},
        {"MIXED.DAT", false, "0 rw", "mixed"},
        {"RO.DAT", false, "0 ro attribute", "ro"},
        {"RO.DAT", true, "0 ro attribute", "ro"},
        {"HELD.DAT", false, refused, ""},
        {"HELDRO.DAT", false, refused, ""},
        {"SHARED.DAT", false, "0 rw", "shared"},
        {"SHARED.DAT", true, refused, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name + (c.Exclusive ? " exclusive" : ""));
        auto h = Handler(folder / c.Name, c.Exclusive);
        const EngineCode code = RaisedCode([&] { h->Open(); });
        std::string answer = std::to_string(code);
        if (code != 0) answer += " -";
        else answer += std::string(h->ReadOnly() ? " ro" : " rw") + (h->ReadOnlyAttribute() ? " attribute" : "");
        EXPECT_EQ(answer, c.Answer);
        EXPECT_EQ(h->IsOpen(), code == 0);
        if (code == 0) {
            std::string bytes(c.Bytes.size(), '\0');
            h->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
            EXPECT_EQ(bytes, c.Bytes);
        }
        h->Close();
        EXPECT_EQ(GetFileList().Count(), 0u);
    }
    pw::CloseHandle(held);
    pw::CloseHandle(heldReadOnly);
    pw::CloseHandle(shared);
}

TEST_F(FileHandlerTest, ReadWriteSeekAndSize)
{
    auto h = Handler(folder / "DATA.DAT");
    h->CreateFile();
    std::vector<char> bytes(300);
    for (int i = 0; i < 300; ++i) bytes[i] = static_cast<char>(i);
    h->Write(bytes.data(), 300);
    EXPECT_EQ(h->GetFileSize(), 300);
    EXPECT_EQ(h->Seek(TSeekOrigin::Current, 0), 300);  // the size query keeps the position

    char buffer[100];
    EXPECT_EQ(h->Seek(TSeekOrigin::Begin, 250), 250);
    EXPECT_EQ(RaisedCode([&] { h->Read(buffer, 100); }), VELLUM_READERR);
    EXPECT_EQ(h->Seek(TSeekOrigin::Begin, 250), 250);
    EXPECT_EQ(h->Read(buffer, 100, true), 50);
    EXPECT_EQ(std::memcmp(buffer, bytes.data() + 250, 50), 0);
    EXPECT_EQ(h->Seek(TSeekOrigin::End, -10), 290);

    // A write of 0 bytes at 100 leaves a 100-byte file.
    h->Seek(TSeekOrigin::Begin, 100);
    h->Write(nullptr, 0);
    EXPECT_EQ(h->GetFileSize(), 100);
    h->Flush();
    h->Close();
    EXPECT_EQ(filetest::ReadBytes(folder / "DATA.DAT"), std::string(bytes.data(), 100));
}

// The previous images of a commit: overlapping writes below the size and past it, and a cut;
// the write-back leaves the bytes and the size as they were. A write-back that fails keeps
// the images: reads and the size see them until a later write-back or write puts them back.
TEST_F(FileHandlerTest, PreviousImagesPutTheFileBackAsItWas)
{
    std::string original(1000, ' ');
    for (int i = 0; i < 1000; ++i) original[i] = static_cast<char>('a' + i % 26);
    const std::string path = Make("IMAGES.DAT", original);
    const std::string changed(300, '#');
    for (bool writeBackFails : {false, true}) {
        SCOPED_TRACE(writeBackFails);
        auto h = Handler(path);
        h->Open();
        h->KeepPreviousImages();
        h->WriteAt(100, changed.data(), 300);
        h->WriteAt(250, changed.data(), 100);   // overlaps the first region
        h->WriteAt(900, changed.data(), 300);   // reaches past the end
        h->WriteAt(600, nullptr, 0);            // cuts
        h->WriteAt(1500, changed.data(), 10);   // past the old end only
        EXPECT_EQ(h->GetFileSize(), 1510);
        if (writeBackFails) {
            platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, 2, platform::win::ERROR_DISK_FULL, {},
                                           -1);
            EXPECT_EQ(RaisedCode([&] { h->WriteBackPreviousImages(); }), VELLUM_WRITEERR);
            EXPECT_TRUE(h->PreviousImagesWait());
            EXPECT_EQ(h->GetFileSize(), 1000);
            std::string seen(1000, '\0');
            EXPECT_EQ(h->ReadAt(0, seen.data(), 1000), 1000);
            EXPECT_EQ(seen, original);
            char tail[20];
            EXPECT_EQ(h->ReadAt(990, tail, 20, true), 10);
            EXPECT_NE(filetest::ReadBytes(path), original);
            // A write waits for the images first; it fails while the disk is full.
            EXPECT_EQ(RaisedCode([&] { h->WriteAt(0, "x", 1); }), VELLUM_WRITEERR);
            platform::win::FileFaults::Clear();
            h->WriteAt(0, "a", 1);
        } else {
            h->WriteBackPreviousImages();
        }
        EXPECT_FALSE(h->PreviousImagesWait());
        EXPECT_EQ(h->GetFileSize(), 1000);
        h->Close();
        EXPECT_EQ(filetest::ReadBytes(path), original);
    }
}


// A region read whole just before its write gives the write its image: inside the file, and
// reaching past its end (the image stops at the size), then written again; the write-back
// leaves the file as it was.
TEST_F(FileHandlerTest, RegionReadBeforeItsWriteIsItsPreviousImage)
{
    std::string original(1000, ' ');
    for (int i = 0; i < 1000; ++i) original[i] = static_cast<char>('A' + i % 26);
    const std::string path = Make("HELD.DAT", original);
    const std::string changed(300, '#');
    auto h = Handler(path);
    h->Open();
    h->KeepPreviousImages();
    for (const auto& [offset, count] : {std::pair<std::int64_t, std::int32_t>{100, 300}, {800, 300}, {200, 100}}) {
        SCOPED_TRACE(offset);
        std::vector<char> held(static_cast<std::size_t>(count), '\0');
        const std::int32_t got = h->ReadAt(offset, held.data(), count, true);
        h->KeepReadImage(offset, held.data(), count);
        EXPECT_EQ(got, std::min<std::int64_t>(count, h->GetFileSize() - offset));
        h->WriteAt(offset, changed.data(), count);
    }
    EXPECT_EQ(h->GetFileSize(), 1100);
    h->WriteBackPreviousImages();
    EXPECT_EQ(h->GetFileSize(), 1000);
    h->Close();
    EXPECT_EQ(filetest::ReadBytes(path), original);
}

// A region read whole whose changed stretches alone are kept goes back whole: the bytes
// between were written as read, also when a later write of the commit changes some of them.
TEST_F(FileHandlerTest, RegionWrittenAsReadKeepsOnlyItsChangedStretches)
{
    std::string original(1000, ' ');
    for (int i = 0; i < 1000; ++i) original[i] = static_cast<char>('a' + i % 26);
    struct TCase {
        std::int64_t Offset;
        std::int32_t Count;
        std::vector<std::pair<std::int32_t, std::int32_t>> Changed;  // within the region
        bool WriteBetweenAfter;
    };
    const std::vector<TCase> cases = {
        {100, 400, {{0, 50}, {200, 50}, {350, 50}}, false},
        {100, 400, {{0, 50}, {350, 50}}, true},
        {0, 1000, {{0, 1}, {999, 1}}, true},
        {700, 300, {{0, 100}, {250, 50}}, false},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const TCase& t = cases[c];
        const std::string path = Make("PARTS" + std::to_string(c) + ".DAT", original);
        auto h = Handler(path);
        h->Open();
        h->KeepPreviousImages();
        std::vector<char> region(static_cast<std::size_t>(t.Count), '\0');
        ASSERT_EQ(h->ReadAt(t.Offset, region.data(), t.Count, true), t.Count);
        for (const auto& [at, length] : t.Changed)
            h->KeepReadImage(t.Offset + at, region.data() + at, length);
        for (const auto& [at, length] : t.Changed) std::fill_n(region.begin() + at, length, '#');
        h->WriteReadRegion(t.Offset, region.data(), t.Count);
        if (t.WriteBetweenAfter) {
            // Bytes left as read, changed by a later write of the same commit.
            const std::string later(20, '*');
            h->WriteAt(t.Offset + 60, later.data(), static_cast<std::int32_t>(later.size()));
        }
        std::string now(1000, '\0');
        h->ReadAt(0, now.data(), 1000);
        EXPECT_NE(now, original);
        h->WriteBackPreviousImages();
        h->Close();
        EXPECT_EQ(filetest::ReadBytes(path), original);
    }
}

// Many small regions, each past the ones before, then all of them written again and one
// cut: their first images win, through a failed write-back read and after the write-back.
TEST_F(FileHandlerTest, ManySmallRegionsWrittenTwiceGoBackToTheirFirstImages)
{
    const int size = 100000;
    std::string original(static_cast<std::size_t>(size), ' ');
    for (int i = 0; i < size; ++i) original[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 23);
    const std::string path = Make("SMALL.DAT", original);
    auto h = Handler(path);
    h->Open();
    h->KeepPreviousImages();
    for (char fill : {'#', '*'}) {
        const std::string changed(20, fill);
        for (int at = 0; at + 20 <= size; at += 25) {
            std::vector<char> held(20, '\0');
            ASSERT_EQ(h->ReadAt(at, held.data(), 20), 20);
            if (at % 2 == 0) h->KeepReadImage(at, held.data(), 20);
            if (at % 2 == 0)
                h->WriteReadRegion(at, changed.data(), 20);
            else
                h->WriteAt(at, changed.data(), 20);
        }
    }
    h->WriteAt(size - 10, nullptr, 0);
    platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, 3, platform::win::ERROR_DISK_FULL, {}, -1);
    EXPECT_EQ(RaisedCode([&] { h->WriteBackPreviousImages(); }), VELLUM_WRITEERR);
    EXPECT_TRUE(h->PreviousImagesWait());
    std::string seen(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(h->ReadAt(0, seen.data(), size), size);
    EXPECT_EQ(seen, original);
    platform::win::FileFaults::Clear();
    h->WriteBackPreviousImages();
    EXPECT_FALSE(h->PreviousImagesWait());
    h->Close();
    EXPECT_EQ(filetest::ReadBytes(path), original);
}

TEST_F(FileHandlerTest, CreateEmptiesAnExistingFileNotInUse)
{
    const std::string path = Make("OLD.DAT", "old bytes");
    auto h = Handler(path);
    h->CreateFile();
    EXPECT_FALSE(h->ReadOnly());
    EXPECT_EQ(h->GetFileSize(), 0);
    // The new open is exclusive.
    EXPECT_EQ(RaisedCode([&] { Handler(path)->Open(); }), VELLUM_OSEACCES);
}

TEST_F(FileHandlerTest, RefusedCreateKeepsTheHandlersOwnOpen)
{
    for (const bool inMemory : {false, true}) {
        const std::string path = Make("OWN.DAT", "own bytes");
        auto h = Handler(path);
        h->SetInMemory(inMemory);
        if (inMemory) {
            h->CreateFile();
            h->Write("own bytes", 9);
        } else {
            h->Open();
        }
        TAbstractFile* const object = h->FileObject();
        // The handler's own open makes the file one in use.
        EXPECT_EQ(RaisedCode([&] { h->CreateFile(); }), VELLUM_OSEACCES) << inMemory;
        EXPECT_TRUE(h->IsOpen()) << inMemory;
        EXPECT_EQ(h->FileObject(), object) << inMemory;
        EXPECT_EQ(h->GetFileSize(), 9) << inMemory;
        h->Close();
        // The open was given back: an exclusive open works again.
        auto exclusive = Handler(path, true);
        exclusive->SetInMemory(inMemory);
        EXPECT_EQ(RaisedCode([&] { exclusive->Open(); }), 0) << inMemory;
        exclusive->Close();
        EXPECT_EQ(GetFileList().Count(), inMemory ? 1u : 0u) << inMemory;
        if (inMemory) GetFileList().DeleteFile(ShortString(path), true);
    }
}

TEST_F(FileHandlerTest, ReadOnlyAttributeOpensReadOnly)
{
    const std::string path = Make("RO.DAT", "fixed");
    ::chmod(path.c_str(), 0444);
    auto h = Handler(path);
    h->Open();  // holds for root as well: the attribute is the owner write bit
    EXPECT_TRUE(h->ReadOnly());
    EXPECT_TRUE(h->ReadOnlyAttribute());
    EXPECT_EQ(RaisedCode([&] { h->Write("x", 1); }), VELLUM_WRITEERR);
    h->Close();
    EXPECT_EQ(filetest::ReadBytes(path), "fixed");
    // A read-only file cannot be deleted.
    EXPECT_EQ(RaisedCode([&] { Handler(path)->DeleteFile(); }), VELLUM_OSEACCES);
    ::chmod(path.c_str(), 0644);
    auto w = Handler(path);
    w->Open();
    EXPECT_FALSE(w->ReadOnly());
    EXPECT_FALSE(w->ReadOnlyAttribute());
}

TEST_F(FileHandlerTest, TemporaryFiles)
{
    // A created temporary file survives the close after its creation...
    const std::string path = folder / "SORT0.TMP";
    auto h = Handler(path);
    h->SetTemporary(true);
    h->CreateFile();
    h->Write("run", 3);
    h->Close();
    ASSERT_TRUE(Handler(path)->FileExists());
    // ...and is gone after the last close of a later open.
    auto a = Handler(path);
    a->SetTemporary(true);
    a->Open();
    auto b = Handler(path);
    b->Open();
    a->Close();
    EXPECT_TRUE(Handler(path)->FileExists());
    b->Close();
    EXPECT_FALSE(Handler(path)->FileExists());
}

TEST_F(FileHandlerTest, RenameAndDelete)
{
    const std::string path = Make("A.DAT", "a");
    Make("B.DAT", "b");
    auto h = Handler(path);
    // A move never replaces an existing file.
    EXPECT_EQ(RaisedCode([&] { h->RenameFile(folder / "B.DAT"); }), VELLUM_OSUNKNOWN);
    EXPECT_EQ(filetest::ReadBytes(folder / "B.DAT"), "b");
    h->RenameFile(folder / "C.DAT");
    EXPECT_EQ(h->FileName().View(), folder / "C.DAT");
    EXPECT_EQ(filetest::ReadBytes(folder / "C.DAT"), "a");
    h->DeleteFile();
    EXPECT_FALSE(h->FileExists());
    EXPECT_EQ(RaisedCode([&] { h->DeleteFile(); }), VELLUM_OSENOENT);
}

TEST_F(FileHandlerTest, RegionLocksOfTwoOpensShareOneList)
{
    const std::string path = Make("LOCK.DAT", std::string(100, 'r'));
    auto a = Handler(path);
    auto b = Handler(path);
    a->Open();
    b->Open();
    const std::int64_t nearTop = 4000000000LL;
    EXPECT_TRUE(a->LockRegion(true, nearTop, 10));
    // Overlaps are refused also for another open of the same process.
    EXPECT_FALSE(b->LockRegion(true, nearTop + 5, 10));
    EXPECT_FALSE(b->LockRegion(true, nearTop - 5, 6));
    EXPECT_FALSE(a->LockRegion(true, nearTop + 2, 2));
    EXPECT_TRUE(b->LockRegion(true, nearTop + 10, 1));  // adjacent
    // An unlock must match exactly; a length of 0 is refused.
    EXPECT_FALSE(a->LockRegion(false, nearTop, 5));
    EXPECT_FALSE(a->LockRegion(true, nearTop + 100, 0));
    EXPECT_TRUE(a->LockRegion(false, nearTop, 10));
    EXPECT_FALSE(a->LockRegion(false, nearTop, 10));
    EXPECT_TRUE(b->LockRegion(true, nearTop, 10));
}

TEST_F(FileHandlerTest, RefusedInnerLockKeepsTheHeldRange)
{
    namespace pw = platform::win;
    const std::string path = Make("HOLD.DAT", "x");
    auto h = Handler(path);
    h->Open();
    const std::int64_t start = 4000000000LL;
    ASSERT_TRUE(h->LockRegion(true, start, 64));
    EXPECT_FALSE(h->LockRegion(true, start + 10, 4));
    EXPECT_FALSE(h->LockRegion(false, start + 10, 4));
    // A second descriptor is another user: every byte of the range is still held.
    pw::HANDLE other = pw::CreateFile(path, pw::GENERIC_READ | pw::GENERIC_WRITE,
                                      pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE, pw::OPEN_EXISTING, 0);
    ASSERT_NE(other, pw::INVALID_HANDLE_VALUE);
    for (std::int64_t b = start; b < start + 64; ++b)
        EXPECT_FALSE(pw::LockFile(other, static_cast<std::uint64_t>(b), 1)) << b;
    EXPECT_TRUE(pw::LockFile(other, static_cast<std::uint64_t>(start + 64), 1));
    pw::CloseHandle(other);
}

}  // namespace

namespace {

using namespace vellum;
using filetest::RaisedCode;
using CreateNewTest = filetest::FileHandlerFixture;

TEST_F(CreateNewTest, RefusesAnExistingFileOrALink)
{
    const std::string existing = Make("TAKEN.DAT", "keep me");
    const std::string target = Make("TARGET", "keep me too");
    std::filesystem::create_symlink(target, folder / "LINK.DAT");
    for (const std::string& path : {existing, folder / "LINK.DAT"}) {
        TFileHandler handler;
        handler.SetFileName(ShortString(path));
        handler.SetCreateNew(true);
        EXPECT_NE(RaisedCode([&] { handler.CreateFile(); }), 0) << path;
        EXPECT_FALSE(handler.IsOpen());
    }
    EXPECT_EQ(filetest::ReadBytes(existing), "keep me");
    EXPECT_EQ(filetest::ReadBytes(target), "keep me too");

    TFileHandler fresh;
    fresh.SetFileName(ShortString(folder / "NEW.DAT"));
    fresh.SetCreateNew(true);
    EXPECT_EQ(RaisedCode([&] { fresh.CreateFile(); }), 0);
    EXPECT_TRUE(fresh.IsOpen());
    fresh.Close();

    // In memory: a registered file of the name is refused as well.
    TFileHandler memory;
    memory.SetFileName(ShortString("MEM.DAT"));
    memory.SetInMemory(true);
    memory.CreateFile();
    memory.Close();
    TFileHandler again;
    again.SetFileName(ShortString("MEM.DAT"));
    again.SetInMemory(true);
    again.SetCreateNew(true);
    EXPECT_NE(RaisedCode([&] { again.CreateFile(); }), 0);
}

}  // namespace
