/*
 * Checks how the engine picks unused file names and lists files, both on disk and in its in-memory
 * file list. Each test gets a new folder and initialised engine globals, then rebuilds the
 * expected name from folder, thread prefix, number and extension. On disk a name is taken the
 * moment it is handed out, because an empty file is created for it; in memory it stays free until
 * the caller creates the file. The 255-character limit is tested from both sides.
 */
#include "engine/storage/files/StorageFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/files/FileList.h"
#include "platform/win/Process.h"

using namespace vellum;
namespace fs = std::filesystem;

namespace {

struct StorageFiles : ::testing::Test {
    fs::path dir;

    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vellum-storagefiles-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        InitializeLibraryGlobals();
    }
    void TearDown() override
    {
        FinalizeLibraryGlobals();
        fs::remove_all(dir);
    }

    std::string Prefix() const
    {
        // At most five characters of the calling thread's decimal id: 1234567 gives 12345, and 42
        // stays 42. Call it on the thread that asks for the name.
        std::string p = std::to_string(platform::win::GetCurrentThreadId());
        return p.substr(0, 5);
    }
};

}  // namespace

TEST_F(StorageFiles, UniqueNamesOnDiskAreTakenByCreatingThem)
{
    const std::string folder = dir.string();
    std::ofstream(dir / (Prefix() + "0.TMP")).put('x');  // someone else holds number 0

    const ShortString first = MakeUniqueFileName(folder, ".TMP", false);
    EXPECT_EQ(first.Str(), folder + "/" + Prefix() + "1.TMP");
    EXPECT_TRUE(fs::exists(first.Str()));
    EXPECT_EQ(fs::file_size(first.Str()), 0u);

    // The trailing slash must not be doubled. Numbers 0 and 1 exist as files by now, so the search
    // ends at 2.
    const ShortString second = MakeUniqueFileName(folder + "/", ".TMP", false);
    EXPECT_EQ(second.Str(), folder + "/" + Prefix() + "2.TMP");
    EXPECT_TRUE(StorageFileExists(second, false));
}

TEST_F(StorageFiles, ThreadsNeverShareAName)
{
    const std::string folder = dir.string();
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    for (auto& list : names)
        threads.emplace_back([&list, &folder] {
            for (int i = 0; i < 25; ++i) list.push_back(MakeUniqueFileName(folder, ".TMP", false).Str());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 100u);
}

TEST_F(StorageFiles, UniqueNamesInMemoryAndListings)
{
    const ShortString first = MakeUniqueFileName("\\memdir", ".DAT", true);
    EXPECT_EQ(first.Str(), "\\memdir/" + Prefix() + "0.DAT");
    EXPECT_FALSE(StorageFileExists(first, true));

    TAbstractFile* object = nullptr;
    ASSERT_GE(GetFileList().CreateFile(first, true, false, object), 0);
    EXPECT_TRUE(StorageFileExists(first, true));
    EXPECT_EQ(MakeUniqueFileName("\\memdir", ".DAT", true).Str(), "\\memdir/" + Prefix() + "1.DAT");

    std::ofstream(dir / "CUSTOMER.DAT").put('x');
    std::ofstream(dir / "CUSTOMER.IDX").put('x');
    std::vector<std::string> list;
    ListStorageFiles(list, ShortString((dir / "*.DAT").string()), false, false);
    EXPECT_EQ(list, (std::vector<std::string>{"CUSTOMER"}));
    // The lower-case pattern still matches, and the single entry shows that this call replaced the
    // list instead of adding to it.
    ListStorageFiles(list, ShortString((dir / "*.dat").string()), false, true);
    EXPECT_EQ(list, (std::vector<std::string>{"CUSTOMER.DAT"}));
}

TEST_F(StorageFiles, NamesBeyondTheCapacityAreRefused)
{
    // Cut at 255 characters every number would give the same name: this must end, not loop.
    const std::string longFolder = "/" + std::string(250, 'd');
    TAbstractFile* object = nullptr;
    // With a five-digit prefix the full name has 251 + 1 + 5 + 5 = 262 characters. The cut at 255
    // loses the number, so this one entry occupies every candidate in memory.
    const ShortString cut(longFolder + "/" + Prefix() + "0.TMP");
    ASSERT_GE(GetFileList().CreateFile(cut, true, false, object), 0);
    for (const bool inMemory : {true, false}) {
        try {
            MakeUniqueFileName(longFolder, ".TMP", inMemory);
            ADD_FAILURE() << inMemory;
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_OSUNKNOWN);
            EXPECT_EQ(e.OSErrorCode, 206);
        }
    }
    // A name that just fits is still given.
    const std::string fits = "/" + std::string(255 - 1 - 1 - Prefix().size() - 1 - 4, 'd');
    // With a five-digit prefix the folder has 1 + 243 characters, and 244 + 1 + 5 + 1 + 4 makes
    // exactly 255.
    EXPECT_EQ(MakeUniqueFileName(fits, ".TMP", true).size(), 255u);
}
