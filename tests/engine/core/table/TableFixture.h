#pragma once
// The fixture of the shared-table tests: engine globals, a temporary folder, a session with
// the folder open as a directory, and the replaceable services restored after each test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/storage/base/LockRetry.h"
#include "platform/win/Clock.h"
#include "platform/win/FileFaults.h"
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/support/EngineGlobalsScope.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/TempFolder.h"

namespace tabletest {

class TableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No lock wait of a test runs long: at most 2000 file-lock tries (6 s).
        SetLockRetryPolicy(CappedLockRetryPolicy(2000, 1000));
        session = std::make_unique<TDataSession>(false);
        directory = session->OpenDataDirectory("DB", folder.Path());
    }
    void TearDown() override
    {
        session.reset();
        RestoreDefaultLockRetryPolicy();
        platform::win::RestoreDefaultRandom();
        platform::win::RestoreDefaultSleep();
        platform::win::FileFaults::Clear();
    }

    // NAME opened through the directory as a cursor opens it.
    TDataTable* Open(const std::string& name, bool exclusive = false, TDataDirectory* in = nullptr)
    {
        TDataTable* table = nullptr;
        const int result = (in != nullptr ? in : directory)->OpenTable(name, table, false, false, false, false, false,
                                                                      exclusive);
        EXPECT_EQ(result, 0) << name;
        return table;
    }
    void Close(TDataTable* table, TDataDirectory* in = nullptr)
    {
        EXPECT_EQ((in != nullptr ? in : directory)->CloseTable(table, false, false, false), 0);
    }
    std::string File(const std::string& name) const { return folder.File(name); }

    testsupport::EngineGlobalsScope globals;
    testsupport::TempFolder folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

// The peer program with the folder's table open.
inline std::unique_ptr<filetest::PeerProcess> StartPeer(const std::string& folder, const std::string& table = "CUSTOMER")
{
    auto peer = std::make_unique<filetest::PeerProcess>(TablePeerProgram());
    const std::string reply = peer->Ask("open " + folder + " " + table);
    EXPECT_EQ(reply, "ok");
    return peer;
}

constexpr std::int64_t SemaphoreOffset = 0xFFFFFFFFLL;
constexpr std::int64_t RecordBase = 0xFFFFFFFELL;
constexpr std::int64_t SlotBase = 0xFFFFFFFFLL;
constexpr std::int64_t RangeOffset = 0xFFFEFFFFLL;
constexpr std::int64_t RangeLength = 65536;

inline std::string ProbeCommand(const std::string& path, std::int64_t offset, std::int64_t length)
{
    return "probe " + path + " " + std::to_string(offset) + " " + std::to_string(length);
}

}  // namespace tabletest
