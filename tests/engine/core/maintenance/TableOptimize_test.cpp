// Optimize of a table with every field type, BLOBs, deleted records and indexes: values,
// identifiers, index orders and the counter are kept, the physical order becomes the index
// order; a swap that fails at any step leaves the complete table in its folder.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "engine/core/maintenance/SourceRecordReader.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/tables/DataFile.h"
#include "tests/engine/core/maintenance/RewriteTestSupport.h"

namespace {

using namespace rewritetest;
namespace fs = std::filesystem;
namespace win = platform::win;

// Files of the folder whose names start with a digit: temporary tables and sort runs.
std::vector<std::string> TemporaryFiles(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] >= '0' && name[0] <= '9') found.push_back(name);
    }
    return found;
}

class TableOptimize : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.Session->SetPrivateDir(private_.Dir());
        TDefinition d = AllTypesDefinition();
        CreateWith(*MaintenanceCursor(env_, "POLICY"), d);
        FillAllTypes(env_, "POLICY", 60);
        before_ = Snapshot(env_, "POLICY");
    }
    void Optimize(const std::string& index, bool noBackup, std::vector<int>* percents = nullptr)
    {
        auto cursor = MaintenanceCursor(env_, "POLICY");
        if (percents != nullptr) cursor->Callbacks().OptimizeProgress = {KeepPercent, percents};
        cursor->OptimizeTable(ShortString(index), noBackup, percents != nullptr);
        EXPECT_FALSE(cursor->IsOpen());
    }
    // The folder holds the table with every value, identifier, index order and the counter
    // as before, and no temporary table is left anywhere.
    // A delete that fails may leave the files it could not delete (the error says so).
    void ExpectTableAsBefore(bool noLeftovers = true)
    {
        const TSnapshot after = Snapshot(env_, "POLICY");
        EXPECT_EQ(after.Values, before_.Values);
        EXPECT_EQ(after.IndexOrders, before_.IndexOrders);
        EXPECT_EQ(after.LastAutoInc, before_.LastAutoInc);
        if (!noLeftovers) return;
        EXPECT_EQ(TemporaryFiles(env_.Folder.Path()), std::vector<std::string>());
        EXPECT_EQ(TemporaryFiles(private_.Path()), std::vector<std::string>());
    }
    bool Exists(const std::string& file) const { return fs::exists(env_.Folder.File(file)); }

    TCursorEnv env_;
    testsupport::TempFolder private_;
    TSnapshot before_;
};

TEST_F(TableOptimize, CopiesInIndexOrderKeepingValuesIdentifiersAndCounter)
{
    struct TCase {
        const char* Index;
        int Slot;
        bool NoBackup;
    };
    for (const TCase c : {TCase{"", 0, true}, TCase{"ByName", 1, false}, TCase{"ByCount", 2, true},
                          TCase{"ByStamp", 3, false}}) {
        SCOPED_TRACE(c.Index);
        for (const char* backup : {"POLICY.DBK", "POLICY.IBK", "POLICY.BBK"}) fs::remove(env_.Folder.File(backup));
        std::vector<int> percents;
        Optimize(c.Index, c.NoBackup, &percents);
        ExpectTableAsBefore();
        const TSnapshot after = Snapshot(env_, "POLICY");
        // No deleted records are left; the physical order is the index order.
        EXPECT_EQ(after.PhysicalCount, static_cast<std::int32_t>(before_.Values.size()));
        EXPECT_EQ(after.PhysicalOrder, before_.IndexOrders.at(c.Slot));
        EXPECT_EQ(Exists("POLICY.DBK"), !c.NoBackup);
        EXPECT_EQ(Exists("POLICY.IBK"), !c.NoBackup);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1] + env_.Session->GetProgressPercentStep());
    }
    // The next record continues the counter.
    auto cursor = env_.OpenCursor("POLICY", true);
    std::vector<std::uint8_t> record(cursor->GetRecordBufferSize(), 0);
    cursor->ClearRecordBuffer(record.data());
    PutText(*cursor, record.data(), FieldAt(*cursor, 2), "NEW");
    cursor->AppendRecord(record.data(), false);
    EXPECT_EQ(RecordId(record.data()), before_.LastAutoInc + 1);
}

TEST_F(TableOptimize, BackupFilesAreReplacedByTheCurrentOldFiles)
{
    Optimize("", false);
    const auto firstBackup = fs::file_size(env_.Folder.File("POLICY.DBK"));
    Optimize("", false);
    // The second backup is the optimized table: no deleted records, a smaller data file.
    EXPECT_LT(fs::file_size(env_.Folder.File("POLICY.DBK")), firstBackup);
    ExpectTableAsBefore();
}

TEST_F(TableOptimize, EmptyTableIsReplacedAndProgressEndsWithHundred)
{
    TDefinition d = AllTypesDefinition();
    CreateWith(*MaintenanceCursor(env_, "POLICY"), d, true);
    before_ = Snapshot(env_, "POLICY");
    std::vector<int> percents;
    Optimize("ByName", true, &percents);
    EXPECT_EQ(percents, std::vector<int>{100});
    ExpectTableAsBefore();
}

TEST_F(TableOptimize, PreconditionsRaiseBeforeAnythingIsOpened)
{
    auto open = env_.OpenCursor("POLICY", true);
    EXPECT_EQ(CodeOf([&] { open->OptimizeTable(ShortString(), true, false); }), VELLUM_TABLEOPEN);
    open->Close(false);
    auto shared = MaintenanceCursor(env_, "POLICY");
    shared->SetExclusive(false);
    EXPECT_EQ(CodeOf([&] { shared->OptimizeTable(ShortString(), true, false); }), VELLUM_NEEDEXCLACCESS);
    auto readOnly = MaintenanceCursor(env_, "POLICY");
    readOnly->SetReadOnly(true);
    EXPECT_EQ(CodeOf([&] { readOnly->OptimizeTable(ShortString(), true, false); }), VELLUM_OSEACCES);
    auto unknown = MaintenanceCursor(env_, "POLICY");
    EXPECT_EQ(CodeOf([&] { unknown->OptimizeTable(ShortString("NoSuchIndex"), true, false); }),
              VELLUM_INVALIDINDEXNAME);
    EXPECT_FALSE(unknown->IsOpen());
    ExpectTableAsBefore();
}

// Every rename, delete and write of the run fails in turn: whatever step fails, the folder
// holds the complete table (old or new) and no temporary table is left.
TEST_F(TableOptimize, FailureAtAnyStepLeavesTheCompleteTable)
{
    struct TCase {
        win::TFileOperation Operation;
        bool NoBackup;
    };
    for (const TCase c : {TCase{win::TFileOperation::Rename, true}, TCase{win::TFileOperation::Rename, false},
                          TCase{win::TFileOperation::Delete, true},
                          TCase{win::TFileOperation::Write, true}}) {
        int failures = 0;
        for (int nth = 1; nth <= 400; ++nth) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.Operation) << " call " << nth << " backup "
                                            << !c.NoBackup);
            int code = 0;
            int calls = 0;
            {
                win::FileFaultScope faults;
                win::FileFaults::Arm(c.Operation, nth, win::ERROR_DISK_FULL);
                code = CodeOf([&] { Optimize("ByName", c.NoBackup); });
                calls = win::FileFaults::Calls(c.Operation);
            }
            ExpectTableAsBefore(code == 0 || c.Operation != win::TFileOperation::Delete);
            if (code == 0) break;
            ++failures;
            // Writes are many: every fifth is enough to meet each stage.
            if (c.Operation == win::TFileOperation::Write) nth += 4;
            if (calls < nth) break;
        }
        // A failed delete is tried once more file by file: it need not surface.
        EXPECT_TRUE(failures > 0 || c.Operation == win::TFileOperation::Delete);
    }
}

TEST_F(TableOptimize, PrivateFolderOnAnotherFileSystem)
{
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    std::string shm = "/dev/shm/vellum-optimize-XXXXXX";
    ASSERT_NE(::mkdtemp(shm.data()), nullptr);
    env_.Session->SetPrivateDir(shm + "/");
    Optimize("ByCount", true);
    ExpectTableAsBefore();
    EXPECT_TRUE(TemporaryFiles(shm).empty());
    // Each of the three files fails in turn while the new table crosses into the folder.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        {
            win::FileFaultScope faults;
            win::FileFaults::Arm(win::TFileOperation::Copy, nth, win::ERROR_DISK_FULL, shm);
            EXPECT_NE(CodeOf([&] { Optimize("ByName", true); }), 0);
        }
        ExpectTableAsBefore();
        EXPECT_TRUE(TemporaryFiles(shm).empty());
    }
    fs::remove_all(shm);
}

TEST_F(TableOptimize, EncryptedTableKeepsItsPassword)
{
    TDefinition d = AllTypesDefinition();
    d.Encrypted = true;
    d.Password = "secret";
    env_.Session->AddPassword("secret");
    CreateWith(*MaintenanceCursor(env_, "POLICY"), d, true);
    FillAllTypes(env_, "POLICY", 12);
    before_ = Snapshot(env_, "POLICY");
    Optimize("ByName", true);
    ExpectTableAsBefore();
    auto cursor = env_.OpenCursor("POLICY", true);
    EXPECT_TRUE(cursor->IsTableEncrypted());
    EXPECT_EQ(cursor->GetTablePassword().Str(), "secret");
}

TEST_F(TableOptimize, InMemoryTableIsRebuiltInMemoryLeavingNoDiskFiles)
{
    auto create = MaintenanceCursor(env_, "SCRATCH");
    create->SetInMemory(true);
    TDefinition d = AllTypesDefinition();
    CreateWith(*create, d);
    FillAllTypes(env_, "SCRATCH", 20, true);
    const TSnapshot start = Snapshot(env_, "SCRATCH", true);
    auto cursor = MaintenanceCursor(env_, "SCRATCH");
    cursor->SetInMemory(true);
    cursor->OptimizeTable(ShortString("ByName"), false, false);
    const TSnapshot after = Snapshot(env_, "SCRATCH", true);
    EXPECT_EQ(after.Values, start.Values);
    EXPECT_EQ(after.IndexOrders, start.IndexOrders);
    EXPECT_EQ(after.PhysicalOrder, start.IndexOrders.at(1));
    EXPECT_FALSE(fs::exists(env_.Folder.File("SCRATCH.DAT")));
    EXPECT_TRUE(TemporaryFiles(env_.Folder.Path()).empty());
    EXPECT_TRUE(TemporaryFiles(private_.Path()).empty());
    ExpectTableAsBefore();
}

}  // namespace

namespace {

// A table without BLOB fields goes out in runs of records past the copy's record cache:
// with several runs, plain and encrypted, read through the cursor or (once in the index's
// order) in runs, every value, index order and the counter are kept, the records lie in
// the index's order and the new table verifies sound.
TEST_F(TableOptimize, RecordsWithoutBlobsGoOutInRunsKeepingEverything)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        TDefinition d = WideDefinition();
        d.Encrypted = encrypted;
        if (encrypted) {
            d.Password = "secret";
            env_.Session->AddPassword("secret");
        }
        CreateWith(*MaintenanceCursor(env_, "POLICY"), d, true);
        FillWide(env_, "POLICY", 2600);
        before_ = Snapshot(env_, "POLICY");
        // The second pass finds the records in the index's order and reads them in runs.
        for (int pass = 1; pass <= 2; ++pass) {
            Optimize("ByName", true);
            ExpectTableAsBefore();
        }
        const TSnapshot after = Snapshot(env_, "POLICY");
        EXPECT_EQ(after.PhysicalOrder, before_.IndexOrders.at(1));
        EXPECT_EQ(after.PhysicalCount, static_cast<std::int32_t>(before_.Values.size()));
        EXPECT_TRUE(MaintenanceCursor(env_, "POLICY")->VerifyRepairTable(true, false, false, false, false));
    }
}

// Every write of such a copy fails in turn, once and from there on: each failure leaves the
// complete old table and no temporary file.
TEST_F(TableOptimize, AFailedWriteOfACopyInRunsLeavesTheCompleteTable)
{
    TDefinition d = WideDefinition();
    CreateWith(*MaintenanceCursor(env_, "POLICY"), d, true);
    FillWide(env_, "POLICY", 2600);
    before_ = Snapshot(env_, "POLICY");
    int failures = 0;
    for (int nth = 1; nth <= 200; ++nth) {
        SCOPED_TRACE(nth);
        int code = 0;
        int calls = 0;
        {
            win::FileFaultScope faults;
            win::FileFaults::Arm(win::TFileOperation::Write, nth, win::ERROR_DISK_FULL, private_.Dir());
            code = CodeOf([&] { Optimize("ByCount", true); });
            calls = win::FileFaults::Calls(win::TFileOperation::Write);
        }
        ExpectTableAsBefore();
        if (code == 0 || calls < nth) break;
        ++failures;
    }
    EXPECT_GT(failures, 3);
}

// A stretch of an index's order read from the file: records asked for in any order, some
// twice, close together and far apart (reads that join them and reads that skip), come out
// in the order asked, each as its own read gives it; a number past the file raises.
TEST_F(TableOptimize, GatheredRecordsComeInTheOrderAskedFromReadsInFileOrder)
{
    TDefinition d = WideDefinition();
    CreateWith(*MaintenanceCursor(env_, "POLICY"), d, true);
    FillWide(env_, "POLICY", 2600);
    auto cursor = MaintenanceCursor(env_, "POLICY");
    cursor->Open();
    TDataFile& file = cursor->GetTable()->GetDataFile();
    const auto count = static_cast<std::uint32_t>(cursor->GetPhysicalRecordCount());
    const std::size_t size = file.GetRecordSize();
    std::vector<std::uint32_t> numbers = {count, 1, 3, 2, 2, 1200, 40, 41, 60, count - 1, 1000, 1, 2000, 1999, 10};
    for (std::uint32_t n = 3; n <= count; n += 3) numbers.push_back(n);
    std::shuffle(numbers.begin() + 15, numbers.end(), std::mt19937(7));
    for (const std::size_t asked : {numbers.size(), std::size_t{15}, std::size_t{1}}) {
        SCOPED_TRACE(asked);
        TSourceRecordReader gathered(file, count);
        std::vector<std::uint8_t> images(asked * size);
        gathered.Gather(numbers.data(), asked, images.data());
        TSourceRecordReader single(file, count);
        for (std::size_t i = 0; i < asked; ++i)
            EXPECT_EQ(std::memcmp(images.data() + i * size, single.Record(numbers[i]), size), 0) << numbers[i];
    }
    TSourceRecordReader reader(file, count);
    std::vector<std::uint8_t> images(2 * size);
    for (const std::uint32_t wrong : {0u, count + 1}) {
        const std::uint32_t asked[] = {1, wrong};
        EXPECT_EQ(CodeOf([&] { reader.Gather(asked, 2, images.data()); }), VELLUM_FILECORRUPT);
    }
}

}  // namespace
